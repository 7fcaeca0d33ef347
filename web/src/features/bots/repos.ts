// The Repo Explorer's categories and how a repository's stars read.

export interface RepoCategory {
  id: string;
  label: string;
  hint: string;
}

export const REPO_CATEGORIES: readonly RepoCategory[] = [
  { id: 'trending', label: 'Trending', hint: 'Popular, actively-maintained crypto repos' },
  { id: 'trading-bots', label: 'Trading Bots', hint: 'Bot frameworks & trading engines' },
  { id: 'defi', label: 'DeFi', hint: 'Decentralized finance protocols & tools' },
  { id: 'blockchain', label: 'Blockchain', hint: 'Chains, nodes, and core infrastructure' },
];

/** "★ 999", "★ 1.3k"; "★ —" when the count is missing. */
export function formatStars(stars: unknown): string {
  if (typeof stars !== 'number' || !Number.isFinite(stars)) return '★ —';
  if (stars >= 1000) return `★ ${(stars / 1000).toFixed(1)}k`;
  return `★ ${stars}`;
}
