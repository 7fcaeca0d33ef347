// The page's one animation-frame callback: whatever must happen at the next frame registers a job
// here, so a frame that lands the events and moves the glides costs one callback, not one each.
// Jobs run once; one that wants the frame after registers again. The events landed for a frame go
// first (`early`), so what they start is drawn by the jobs after them.
export type FrameJob = () => void;

const earlyJobs: FrameJob[] = [];
const lateJobs: FrameJob[] = [];
let handle = 0;

function frame() {
  handle = 0;
  const jobs = [...earlyJobs.splice(0), ...lateJobs.splice(0)];
  for (const job of jobs) {
    try {
      job();
    } catch (err) {
      // One failing job must not keep the others from their frame; the error handlers still see it.
      queueMicrotask(() => {
        throw err;
      });
    }
  }
}

/** True where frames come at all (a page with a window); elsewhere callers do their work at once. */
export const framesAvailable = (): boolean => typeof requestAnimationFrame === 'function';

/** Runs `job` at the next frame, once however often it is asked for before then. */
export function onNextFrame(job: FrameJob, { early = false }: { early?: boolean } = {}): void {
  const jobs = early ? earlyJobs : lateJobs;
  if (!jobs.includes(job)) jobs.push(job);
  if (!handle) handle = requestAnimationFrame(frame);
}

export function cancelFrameJob(job: FrameJob): void {
  for (const jobs of [earlyJobs, lateJobs]) {
    const at = jobs.indexOf(job);
    if (at >= 0) jobs.splice(at, 1);
  }
  if (handle && earlyJobs.length === 0 && lateJobs.length === 0) {
    cancelAnimationFrame(handle);
    handle = 0;
  }
}
