// The scheduled FOMC meetings, shared by the market overview, news and derivatives views.
export interface FomcMeeting {
  /** ISO date (year-month-day) of the meeting's first day. */
  start: string;
  /** ISO date of its last day. */
  end: string;
  pressConference: boolean;
}

export const fomcMeetings: readonly FomcMeeting[] = [
  { start: '2026-01-27', end: '2026-01-28', pressConference: true },
  { start: '2026-03-17', end: '2026-03-18', pressConference: true },
  { start: '2026-04-28', end: '2026-04-29', pressConference: true },
  { start: '2026-06-16', end: '2026-06-17', pressConference: true },
  { start: '2026-07-28', end: '2026-07-29', pressConference: true },
  { start: '2026-09-15', end: '2026-09-16', pressConference: false },
  { start: '2026-10-27', end: '2026-10-28', pressConference: true },
  { start: '2026-12-08', end: '2026-12-09', pressConference: false },
];

/** Today's UTC date as ISO text. */
export function utcDateText(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** The first meeting whose last day is not before today's UTC date, or null. */
export function nextFomcMeeting(now: Date = new Date(), meetings: readonly FomcMeeting[] = fomcMeetings): FomcMeeting | null {
  const today = utcDateText(now);
  return meetings.find((m) => m.end >= today) ?? null;
}
