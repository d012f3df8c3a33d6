// Starts the main window's app once its page has loaded. The page already shows the first screen,
// rendered when the UI was built, so the app's scripts need not hold up the load: they take that
// screen over (hydrate it) right after. The entry's address is the one the build wrote into #app.
(function () {
  var root = document.getElementById('app');
  var start = function () {
    import(root.dataset.entry);
  };
  if (document.readyState === 'complete') start();
  else addEventListener('load', start, { once: true });
})();
