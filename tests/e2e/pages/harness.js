// Shared by the end-to-end pages: report results to the harness and call the program.
(function () {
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

  window.addEventListener("error", (e) => report("page-error", String(e.message)));
  window.addEventListener("unhandledrejection", (e) => report("page-error", String(e.reason)));
  window.e2e = { report, call };
})();
