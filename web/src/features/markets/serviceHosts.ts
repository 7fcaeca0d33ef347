// Bases of the outside services the page reaches through the back end's `http_fetch`. Every host
// here must be on the back end's proxy allow-list; serviceHosts.test.ts checks that they agree.
export const COINGECKO_API = 'https://api.coingecko.com/api/v3';
export const COINPAPRIKA_API = 'https://api.coinpaprika.com/v1';

export const PAGE_SERVICE_BASES: readonly string[] = [COINGECKO_API, COINPAPRIKA_API];
