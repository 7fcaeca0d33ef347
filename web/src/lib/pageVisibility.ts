// Polls and clocks of the views stop while the page is hidden.

/** Calls `onChange` with whether the page is shown whenever that changes; returns the stop function. */
export function watchVisibility(onChange: (visible: boolean) => void): () => void {
  const check = () => onChange(!document.hidden);
  document.addEventListener('visibilitychange', check);
  return () => document.removeEventListener('visibilitychange', check);
}
