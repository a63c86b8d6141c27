// The updater's member of window.__VORN__.
(function () {
  "use strict";
  const shell = window.__VORN__;
  if (!shell) {
    return;
  }
  const invoke = shell.core.invoke;
  shell.updater = {
    check: (options = {}) => invoke("updater:check", options),
    download: (options = {}) => invoke("updater:download", options),
    install: (options = {}) => invoke("updater:install", options),
    downloadAndInstall: (options = {}) => invoke("updater:download_and_install", options),
  };
})();
