// Which page a window shows, chosen from the URL path (one single-page app serves every window).

export type Route = 'main' | 'chat-window' | 'presentation' | 'not-found';

/** "/" (also "/index.html") is the main page; a trailing "/" is ignored. */
export function routeOf(pathname: string): Route {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  switch (path) {
    case '':
    case '/':
    case '/index.html':
      return 'main';
    case '/chat-window':
      return 'chat-window';
    case '/presentation':
      return 'presentation';
    default:
      return 'not-found';
  }
}

const WINDOW_PAGES: Record<string, Route> = {
  main: 'main',
  'chat-detached': 'chat-window',
  presentation: 'presentation',
};

/**
 * The page this window shows, fixed by the window the program made (its label), never by the URL
 * it shows now: a page that got to another URL still keeps its window's role. A window the program
 * did not name (the development server, extra windows of the test driver) goes by its path.
 */
export function windowRoute(label: string | undefined = window.__VELMORA_WINDOW__, pathname = window.location.pathname): Route {
  return (label !== undefined && Object.hasOwn(WINDOW_PAGES, label) ? WINDOW_PAGES[label] : undefined) ?? routeOf(pathname);
}
