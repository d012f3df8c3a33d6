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
