// Start script of every window: mounts the app for the window's route.

import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';

async function start(): Promise<void> {
  if (import.meta.env.DEV && !window.__VELMORA__) {
    const { installDevBridge } = await import('./lib/bridge/dev');
    installDevBridge();
  }
  mount(App, { target: document.getElementById('app')! });
}

void start();
