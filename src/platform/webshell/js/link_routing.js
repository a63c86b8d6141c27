// Link-click routing of the link opener: a primary-button click on a link that would open a new
// window (target "_blank", or Ctrl/Shift held) goes to the open-URL command instead.
(function () {
  "use strict";
  const shell = window.__VORN__;
  if (!shell) {
    return;
  }
  const invoke = shell.core.invoke;
  const ROUTED = new Set(["http:", "https:", "mailto:", "tel:"]);

  function linkOf(event) {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (const node of path) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute("href")) {
        return node;
      }
    }
    return null;
  }

  // Bubble phase on the window: the page's own handlers have run and may have cancelled it.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const link = linkOf(event);
    if (!link || !(link.target === "_blank" || event.ctrlKey || event.shiftKey)) {
      return;
    }
    let address;
    try {
      address = new URL(link.href);
    } catch (error) {
      return;
    }
    if (!ROUTED.has(address.protocol)) {
      return;
    }
    event.preventDefault();
    invoke("opener:open_url", { url: address.href }).catch(() => {});
  });
})();
