// Shared by the end-to-end pages: report results to the harness and call the program.
(function () {
  const IPC_BASE = "vorn-ipc://localhost/json/";

  async function report(name, value) {
    await fetch("/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name, value: value === undefined ? null : value }),
    });
  }

  // Settles to {ok, value} or {ok: false, error}; never throws.
  async function call(command, args) {
    const core = window.__VORN__ && window.__VORN__.core;
    if (!core) return { ok: false, error: "window.__VORN__ is missing" };
    try {
      return { ok: true, value: await core.invoke(command, args) };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : "not a string: " + String(e) };
    }
  }

  // Calls the bridge's URI scheme directly, as a page without the injected interface could.
  // Settles to {threw, status, text}; with mode "no-cors" the response is opaque (status 0).
  async function direct(command, args, mode = "cors") {
    try {
      const response = await fetch(IPC_BASE + encodeURIComponent(command), {
        method: "POST",
        mode,
        body: JSON.stringify(args || {}),
      });
      return { threw: false, status: response.status, text: await response.text() };
    } catch (e) {
      return { threw: true, status: null, text: String(e) };
    }
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  window.addEventListener("error", (e) => report("page-error", String(e.message)));
  window.addEventListener("unhandledrejection", (e) => report("page-error", String(e.reason)));
  window.e2e = { report, call, direct, sleep };
})();
