import { beforeEach, describe, expect, it } from 'vitest';
import { installFakePage, type FakeShell } from '../../../tests/fakeShell';
import { openUrl } from './opener';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakePage({ shell: true });
});

describe('openUrl', () => {
  it.each(['https://github.com/ccxt/ccxt', 'http://example.org/a?b=1#c', 'HTTPS://EXAMPLE.ORG/', 'mailto:team@example.org'])(
    'relays %s to the shell as {open: url}',
    async (url) => {
      await expect(openUrl(url)).resolves.toBeUndefined();
      expect(shell.posted).toStrictEqual([JSON.stringify({ open: url })]);
    },
  );

  it.each(['file:///etc/passwd', 'javascript:alert(1)', 'vorlan://localhost/index.html', 'tel:+123', 'not a url', '//x.org'])(
    'refuses %s without asking the shell',
    async (url) => {
      await expect(openUrl(url)).rejects.toBe(`Not allowed to open ${url}`);
      expect(shell.posted).toStrictEqual([]);
    },
  );
});
