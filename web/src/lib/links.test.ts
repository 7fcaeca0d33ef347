import { describe, expect, it, vi } from 'vitest';
import { handleLinkClick, safeExternalUrl } from './links';

describe('safeExternalUrl', () => {
  it.each([
    ['https://example.org/news?id=1', 'https://example.org/news?id=1'],
    ['HTTP://Example.org', 'http://example.org/'],
    ['  https://example.org/a b', 'https://example.org/a%20b'],
  ])('keeps the web address %j as %j', (input, expected) => {
    expect(safeExternalUrl(input)).toBe(expected);
  });

  it.each(['javascript:alert(1)', 'data:text/html,<b>x</b>', 'file:///etc/passwd', 'mailto:a@b.c', '#', '/relative', 'vorlan://localhost/', 'https://', '', null, 42, { href: 'https://x' }])(
    'refuses %j',
    (input) => {
      expect(safeExternalUrl(input)).toBeNull();
    },
  );

  // Links a feed might carry to run script or reach local files once bound to an anchor.
  it.each([
    ' javascript:alert(1)',
    'JaVaScRiPt:alert(document.cookie)',
    'java\tscript:alert(1)',
    'java\nscript:alert(1)',
    '\u0001javascript:alert(1)',
    'vbscript:msgbox(1)',
    'data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==',
    'file://localhost/etc/passwd',
    'FILE:///C:/Windows/win.ini',
    'blob:https://example.org/0f1e',
    '//evil.example/path',
    'https:',
  ])('refuses the hostile link %j', (input) => {
    expect(safeExternalUrl(input)).toBeNull();
  });
});

describe('handleLinkClick', () => {
  function click(href: string | null) {
    const anchor = { getAttribute: (n: string) => (n === 'href' ? href : null) };
    const target = { closest: (sel: string) => (sel === 'a[href]' && href !== null ? anchor : null) };
    const event = { target, preventDefault: vi.fn() } as unknown as MouseEvent;
    const open = vi.fn(async () => {});
    handleLinkClick(event, open);
    return { open, prevented: (event.preventDefault as ReturnType<typeof vi.fn>).mock.calls.length > 0 };
  }

  it.each(['https://example.org', 'HTTPS://EXAMPLE.ORG/x', 'http://a.b'])('opens %s externally instead of navigating', (href) => {
    const { open, prevented } = click(href);
    expect(prevented).toBe(true);
    expect(open).toHaveBeenCalledWith(href);
  });

  it.each(['#', '/docs', 'mailto:a@b.c', 'https:/one-slash', null])('leaves %j to the browser', (href) => {
    const { open, prevented } = click(href);
    expect(prevented).toBe(false);
    expect(open).not.toHaveBeenCalled();
  });

  it('swallows a refusal of the opener', async () => {
    const anchor = { getAttribute: () => 'https://x.org' };
    const event = { target: { closest: () => anchor }, preventDefault: () => {} } as unknown as MouseEvent;
    expect(() => handleLinkClick(event, () => Promise.reject('Not allowed'))).not.toThrow();
    await Promise.resolve();
  });
});
