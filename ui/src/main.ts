// Start script of every window: mounts the app for the window's route, then loads what the first
// paint does not need (the Markdown pipeline) once the page has loaded and painted.

import { mount } from 'svelte';
import App from './App.svelte';
import { loadMarkdownPipeline } from './chat/content_view';
import './app.css';

// After the load event and the first paint that follows it (a timer set in a frame callback runs
// after that frame is painted).
function afterFirstPaint(fn: () => void): void {
  const later = (): void => void requestAnimationFrame(() => setTimeout(fn, 0));
  if (document.readyState === 'complete') later();
  else addEventListener('load', later, { once: true });
}

async function start(): Promise<void> {
  if (import.meta.env.DEV && !window.__VELMORA__) {
    const { installDevBridge } = await import('./lib/bridge/dev');
    installDevBridge();
  }
  mount(App, { target: document.getElementById('app')! });
  // The start-up benchmark's breakdown reads this mark (bench/startup.mjs).
  performance.mark('app-mounted');
  afterFirstPaint(() => void loadMarkdownPipeline());
}

void start();
