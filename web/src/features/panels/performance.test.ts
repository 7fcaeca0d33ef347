import { describe, expect, it } from 'vitest';
import { candleChange, heatCell, monthLayout, monthRow, weekCell, weekLayout, weekRow, type PerfCandle } from './performance';

const at = (iso: string) => Date.parse(iso);
const day = (iso: string, open: number | null, close: number | null): PerfCandle => ({ time: at(iso) / 1000, open, close });
const month = (iso: string, open: number, close: number): PerfCandle => ({ time: at(iso) / 1000, open, close });

describe('week layout', () => {
  it('starts on Monday: on a Monday six days lie ahead', () => {
    const days = weekLayout(at('2026-03-02T08:00:00Z'));
    expect(days.map((d) => [d.key, d.label, d.isToday, d.isFuture])).toStrictEqual([
      ['2026-03-02', 'Mon', true, false],
      ['2026-03-03', 'Tue', false, true],
      ['2026-03-04', 'Wed', false, true],
      ['2026-03-05', 'Thu', false, true],
      ['2026-03-06', 'Fri', false, true],
      ['2026-03-07', 'Sat', false, true],
      ['2026-03-08', 'Sun', false, true],
    ]);
  });

  it.each([
    ['Sunday noon', '2026-03-08T12:00:00Z'],
    ['Sunday just before midnight', '2026-03-08T23:59:59Z'],
  ])('on a %s the week is Mon 2 to Sun 8 with no future day', (_, iso) => {
    const days = weekLayout(at(iso));
    expect(days[0].key).toBe('2026-03-02');
    expect(days.filter((d) => d.isFuture)).toStrictEqual([]);
    expect(days.map((d) => d.isToday)).toStrictEqual([false, false, false, false, false, false, true]);
  });

  it('uses the UTC date, not the local one', () => {
    // 23:30 UTC on a Sunday is Monday in Asia; the week is still the one ending that Sunday.
    expect(weekLayout(at('2026-03-08T23:30:00Z'))[6]).toMatchObject({ key: '2026-03-08', isToday: true });
  });
});

describe('week row', () => {
  const monday = weekLayout(at('2026-03-04T10:00:00Z')); // a Wednesday

  it('compounds +10 % and −10 % to −1.00 %', () => {
    const row = weekRow('BTC', [day('2026-03-02T00:00:00Z', 100, 110), day('2026-03-03T00:00:00Z', 110, 99)], monday);
    expect(row.days.map((d) => d.pct)).toStrictEqual([10, -10, null, null, null, null, null]);
    expect(row.weekPct).toBeCloseTo(-1, 10);
    expect(weekCell(row.days[2])).toStrictEqual({ text: '—', cls: 'pending', title: 'Wed: waiting for data' });
    expect(weekCell(row.days[3])).toStrictEqual({ text: '·', cls: 'future', title: "Thu: hasn't happened yet" });
    // No candle today: the price is the last candle's close.
    expect(row.currentPrice).toBe(99);
  });

  it('marks today and takes its close; a candle outside the week is ignored', () => {
    const row = weekRow(
      'ETH',
      [day('2026-03-01T00:00:00Z', 50, 80), day('2026-03-04T00:00:00Z', 200, 201), day('2026-03-02T00:00:00Z', 0, 5)],
      monday,
    );
    expect(weekCell(row.days[2])).toStrictEqual({ text: '+0.50%', cls: 'up', title: 'Wed: +0.50% — so far today' });
    // An open of 0 gives no change.
    expect(row.days[0].pct).toBeNull();
    expect(row.weekPct).toBeCloseTo(0.5, 10);
    expect(row.currentPrice).toBe(201);
  });

  it('a Monday without a candle yet shows "—" waiting for data and no week figure', () => {
    const row = weekRow('SOL', undefined, weekLayout(at('2026-03-02T00:05:00Z')));
    expect(weekCell(row.days[0])).toStrictEqual({ text: '—', cls: 'pending', title: 'Mon: waiting for data' });
    expect(row).toMatchObject({ weekPct: null, currentPrice: null });
  });
});

describe('months', () => {
  it('in January run from February of the previous year', () => {
    const months = monthLayout(at('2026-01-15T00:00:00Z'));
    expect(months.map((m) => m.label)).toStrictEqual([
      'Feb 25', 'Mar 25', 'Apr 25', 'May 25', 'Jun 25', 'Jul 25', 'Aug 25', 'Sep 25', 'Oct 25', 'Nov 25', 'Dec 25', 'Jan 26',
    ]);
    expect([months[0].key, months[11].key]).toStrictEqual(['2025-02', '2026-01']);
  });

  it('a coin with three monthly candles shows "—" in the other nine', () => {
    const months = monthLayout(at('2026-01-15T00:00:00Z'));
    const row = monthRow(
      'HYPE',
      [month('2025-11-01T00:00:00Z', 20, 30), month('2025-12-01T00:00:00Z', 30, 24), month('2026-01-01T00:00:00Z', 24, 30)],
      months,
    );
    const cells = row.months.map(heatCell);
    expect(cells.map((c) => c.text)).toStrictEqual(['—', '—', '—', '—', '—', '—', '—', '—', '—', '+50.0%', '-20.0%', '+25.0%']);
    expect(cells[0].opacity).toBe(0);
    expect(cells[9].opacity).toBe(1);
    expect(cells[10].opacity).toBeCloseTo(0.84, 10);
    expect(cells[11]).toMatchObject({ cls: 'up', title: 'Jan 26: +25.00% — in progress' });
    expect(cells[10].title).toBe('Dec 25: -20.00%');
    expect(row).toMatchObject({ currentPct: 25, currentPrice: 30 });
  });

  it('without a candle this month the price is the last close and there is no month figure', () => {
    const row = monthRow('BTC', [month('2025-12-01T00:00:00Z', 90, 95)], monthLayout(at('2026-01-02T00:00:00Z')));
    expect(row).toMatchObject({ currentPct: null, currentPrice: 95 });
  });
});

it.each([
  [undefined, null],
  [{ time: 0, open: 0, close: 5 }, null],
  [{ time: 0, open: null, close: 5 }, null],
  [{ time: 0, open: 200, close: 150 }, -25],
])('candle change of %o is %s', (c, pct) => {
  expect(candleChange(c)).toBe(pct);
});
