import { describe, expect, it } from 'vitest';
import { promoSettings, sponsorSignupUrl, tokenCard } from './promo';

describe('promo settings', () => {
  it('ship empty, so the parts that need them stay hidden', () => {
    expect(sponsorSignupUrl()).toBeNull();
    expect(tokenCard()).toBeNull();
    expect(Object.values(promoSettings).every((v) => v === '')).toBe(true);
  });

  it.each([
    [{ sponsorBaseUrl: 'https://ex.example/en/', referralCode: 'ab c' }, 'https://ex.example/register?vipCode=ab+c'],
    [{ sponsorBaseUrl: 'https://ex.example', referralCode: '' }, null],
    [{ sponsorBaseUrl: 'javascript:alert(1)', referralCode: 'x' }, null],
    [{ sponsorBaseUrl: '', referralCode: 'x' }, null],
  ])('sign-up link from %j is %s', (settings, url) => {
    expect(sponsorSignupUrl(settings)).toBe(url);
  });

  it('builds the token card only when address, page and site name are all set', () => {
    const full = { tokenContractAddress: '0xabc', tokenPageUrl: 'https://launch.example/t/1', tokenSiteName: 'Launch' };
    expect(tokenCard(full)).toStrictEqual({ address: '0xabc', pageUrl: 'https://launch.example/t/1', siteName: 'Launch' });
    expect(tokenCard({ ...full, tokenSiteName: ' ' })).toBeNull();
    expect(tokenCard({ ...full, tokenPageUrl: 'data:text/html,x' })).toBeNull();
  });
});
