// The link opener's member of window.__VORN__.
(function () {
  "use strict";
  const shell = window.__VORN__;
  if (!shell) {
    return;
  }
  const invoke = shell.core.invoke;
  shell.opener = {
    openUrl: (url) => invoke("opener:open_url", { url }),
    openPath: (path) => invoke("opener:open_path", { path }),
    revealItemInDir: (path) => invoke("opener:reveal_item", { path }),
  };
})();
