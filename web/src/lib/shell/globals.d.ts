// What the desktop shell puts into, or calls on, the page's main world.
export {};

declare global {
  interface Window {
    /** Set by the shell's document-start script in the top frame only. */
    __VORLAN_SHELL__?: boolean;
    /** The shell answers each command id exactly once through this. */
    __vorlanSettle?: (id: number, ok: boolean, value: unknown) => void;
    /** The shell delivers queued events, in emission order, through this. */
    __vorlanEvents?: (batch: ReadonlyArray<readonly [name: string, payload: unknown, emittedUs?: number]>) => void;
    /** The shell calls this when the window is closed, and waits (briefly) until it settles. */
    __vorlanFlush?: () => Promise<void>;
    /** Only once stamped events came (a testing aid): how long events took to reach their listeners. */
    __vorlanEventDelays?: {
      read: () => import('./eventDelays').DelayReport;
      reset: () => void;
    };
  }
}
