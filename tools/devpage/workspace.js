// The development page's workspace section: the folder's status, choosing and forgetting it,
// and the changes inside it as they arrive.
"use strict";

(function () {
  const vorn = window.__VORN__;
  const $ = (id) => document.getElementById(id);

  function showStatus(status) {
    $("workspace-status").textContent = status.connected
      ? `connected: ${status.workspaceName === null ? "(the file-system root)" : status.workspaceName}`
      : "no folder";
  }

  async function call(command) {
    $("workspace-error").textContent = "";
    try {
      return await vorn.core.invoke(command, {});
    } catch (error) {
      $("workspace-error").textContent = `${command}: ${error}`;
      return undefined;
    }
  }

  async function refresh() {
    const status = await call("desktop_status");
    if (status) showStatus(status);
  }

  function addChange(payload) {
    const li = document.createElement("li");
    li.textContent = `${new Date().toLocaleTimeString()}  ${payload.kind}  ${payload.relativePath}`;
    const list = $("workspace-changes");
    list.insertBefore(li, list.firstChild);
  }

  async function start() {
    if (typeof vorn !== "object" || vorn === null) {
      $("workspace-status").textContent = "window.__VORN__ is missing";
      return;
    }
    $("workspace-choose").onclick = async () => {
      const status = await call("select_local_workspace");
      if (status) showStatus(status);
    };
    $("workspace-forget").onclick = async () => {
      await call("disconnect_local_workspace");
      await refresh();
    };
    $("workspace-refresh").onclick = refresh;
    $("workspace-clear").onclick = () => ($("workspace-changes").textContent = "");
    await vorn.event.listen("vorn://local-source-changed", (event) => addChange(event.payload));
    await refresh();
  }

  start();
})();
