// A bot's README as safe HTML: GitHub-flavoured Markdown, then sanitised. Only web links stay
// live (the page's click handler sends them to the user's browser); any other link is inert.
import { Marked } from 'marked';
import DOMPurify from 'dompurify';
import { safeExternalUrl } from '../../lib/links';

const markdown = new Marked({ gfm: true, breaks: false });

let purifier: ReturnType<typeof DOMPurify> | undefined;

function readmePurifier(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      const safe = safeExternalUrl(node.getAttribute('href'));
      if (safe) {
        node.setAttribute('href', safe);
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      } else {
        node.removeAttribute('href');
        node.removeAttribute('target');
      }
    } else if (node.tagName === 'IMG') {
      // The page reaches outside services only through the back end's proxy; a remote image
      // would be fetched by the web view itself.
      const src = node.getAttribute('src') ?? '';
      if (!/^data:image\//i.test(src)) node.removeAttribute('src');
    }
  });
  purifier = p;
  return p;
}

export function renderReadme(text: string): string {
  const html = markdown.parse(text, { async: false }) as string;
  // Styles would reach the whole page, and a form could navigate it away.
  return readmePurifier().sanitize(html, { FORBID_TAGS: ['style', 'form'], FORBID_ATTR: ['style'] });
}
