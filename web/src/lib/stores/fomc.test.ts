import { describe, expect, it } from 'vitest';
import { nextFomcMeeting } from './fomc';

describe('nextFomcMeeting', () => {
  it.each([
    ['2026-03-16T23:59:00Z', '2026-03-17'],
    ['2026-03-18T12:00:00Z', '2026-03-17'],
    ['2026-03-19T00:00:00Z', '2026-04-28'],
    ['2026-12-09T23:59:59Z', '2026-12-08'],
  ])('at %s is the meeting starting %s', (now, start) => {
    expect(nextFomcMeeting(new Date(now))?.start).toBe(start);
  });

  it('is null after the last meeting', () => {
    expect(nextFomcMeeting(new Date('2026-12-10T00:00:00Z'))).toBeNull();
  });
});
