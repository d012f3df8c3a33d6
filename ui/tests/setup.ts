// Set-up of every test file: the Markdown pipeline is loaded before any test, as in a window once its
// first page has loaded, so that views render their text at once (not in files without a DOM).
import { loadMarkdownPipeline } from '../src/chat/content_view';

if (typeof window !== 'undefined') await loadMarkdownPipeline();
