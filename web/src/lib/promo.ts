// The sponsor's referral link and the token card's addresses. They are settings without shipped
// values: while one is empty, the part of the page that needs it stays hidden.
import { safeExternalUrl } from './links';

export interface PromoSettings {
  /** Base address of the sponsor exchange, e.g. its site root. */
  sponsorBaseUrl: string;
  referralCode: string;
  tokenContractAddress: string;
  tokenPageUrl: string;
  tokenSiteName: string;
}

export const promoSettings: Readonly<PromoSettings> = Object.freeze({
  sponsorBaseUrl: '',
  referralCode: '',
  tokenContractAddress: '',
  tokenPageUrl: '',
  tokenSiteName: '',
});

/** The sign-up page ("/register" with the referral code as `vipCode`), or null while unset. */
export function sponsorSignupUrl(settings: Pick<PromoSettings, 'sponsorBaseUrl' | 'referralCode'> = promoSettings): string | null {
  const base = safeExternalUrl(settings.sponsorBaseUrl.trim());
  const code = settings.referralCode.trim();
  if (!base || !code) return null;
  const url = new URL('/register', base);
  url.searchParams.set('vipCode', code);
  return url.href;
}

export interface TokenCard {
  address: string;
  pageUrl: string;
  siteName: string;
}

/** The token card's contents, or null while any of its settings is unset. */
export function tokenCard(settings: Pick<PromoSettings, 'tokenContractAddress' | 'tokenPageUrl' | 'tokenSiteName'> = promoSettings): TokenCard | null {
  const address = settings.tokenContractAddress.trim();
  const pageUrl = safeExternalUrl(settings.tokenPageUrl.trim());
  const siteName = settings.tokenSiteName.trim();
  return address && pageUrl && siteName ? { address, pageUrl, siteName } : null;
}
