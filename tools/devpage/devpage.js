// The development page: every program command with its arguments, and both page events.
"use strict";

const EVENTS = ["vorn://local-source-changed", "vorn://desktop-update-progress"];
const vorn = window.__VORN__;
let lastRead = null;

// Long byte arrays (a read file) are shown by length and first bytes only.
function describe(value) {
  const text = JSON.stringify(value, (_key, v) =>
    Array.isArray(v) && v.length > 32 ? `[${v.length} items: ${v.slice(0, 16).join(",")},...]` : v);
  return text === undefined ? String(value) : text;
}

function addLine(listId, text, cls) {
  const li = document.createElement("li");
  li.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  if (cls) li.className = cls;
  const list = document.getElementById(listId);
  list.insertBefore(li, list.firstChild);
}

function argumentsOf(form) {
  const args = {};
  for (const field of form.querySelectorAll("[data-kind]")) {
    const raw = field.value;
    if (field.dataset.kind === "text") {
      args[field.name] = raw;
    } else if (field.dataset.kind === "bytes") {
      args[field.name] = form.elements.dataIsJson.checked
        ? JSON.parse(raw)
        : Array.from(new TextEncoder().encode(raw));
    } else if (field.dataset.kind === "json" && raw.trim() !== "") {
      args[field.name] = JSON.parse(raw);
    }
  }
  return args;
}

async function run(command, args) {
  const started = performance.now();
  const shownArgs = describe(args);
  try {
    const value = await vorn.core.invoke(command, args);
    const ms = (performance.now() - started).toFixed(0);
    addLine("answers", `${command} ${shownArgs} -> ${describe(value)}  (${ms} ms)`, "ok");
    return value;
  } catch (error) {
    const ms = (performance.now() - started).toFixed(0);
    addLine("answers", `${command} ${shownArgs} rejected: ${describe(error)}  (${ms} ms)`, "err");
    return undefined;
  }
}

function wireForms() {
  for (const form of document.querySelectorAll("form")) {
    const button = document.createElement("button");
    button.type = "submit";
    button.textContent = "run";
    form.appendChild(button);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      let command = form.dataset.command;
      let args;
      try {
        if (form.id === "free") {
          command = form.elements.key.value;
          args = JSON.parse(form.elements.args.value || "{}");
        } else {
          args = argumentsOf(form);
        }
      } catch (error) {
        addLine("answers", `${command || "?"}: bad argument field: ${error}`, "err");
        return;
      }
      const value = await run(command, args);
      if (command === "read_local_spreadsheet" && value) lastRead = value;
    });
  }
  const useRead = document.querySelector(".use-read");
  useRead.addEventListener("click", () => {
    const form = useRead.closest("form");
    if (!lastRead) {
      addLine("answers", "no successful read yet", "err");
      return;
    }
    form.elements.relativePath.value = lastRead.relativePath;
    form.elements.expectedModifiedMs.value = String(lastRead.modifiedMs);
  });
  document.getElementById("clear-answers").onclick = () =>
    (document.getElementById("answers").textContent = "");
  document.getElementById("clear-events").onclick = () =>
    (document.getElementById("events").textContent = "");
}

// The OAuth bridge: the command, the navigation guard, and a capture whose answer stays shown.
function wireOauth() {
  const signInUrl = document.getElementById("oauth-signin-url");
  document.getElementById("oauth-open").onclick = () =>
    run("open_external_oauth", { url: signInUrl.value });
  document.getElementById("oauth-navigate").onclick = () => {
    addLine("answers", `location.href = ${signInUrl.value}`);
    location.href = signInUrl.value;
  };
  const shown = document.getElementById("oauth-capture-answer");
  document.getElementById("oauth-capture").onclick = async () => {
    shown.textContent = "waiting for the browser's redirect...";
    shown.className = "";
    try {
      const value = await vorn.core.invoke("capture_antigravity_oauth", {
        url: document.getElementById("oauth-capture-url").value,
      });
      shown.textContent = value;
      shown.className = "good";
    } catch (error) {
      shown.textContent = "rejected: " + describe(error);
      shown.className = "bad";
    }
  };
}

async function listenToEvents() {
  const done = [];
  for (const name of EVENTS) {
    try {
      await vorn.event.listen(name, (event) =>
        addLine("events", `${event.event} #${event.id} ${describe(event.payload)}`));
      done.push(name);
    } catch (error) {
      addLine("events", `listen ${name} rejected: ${describe(error)}`, "err");
    }
  }
  document.getElementById("listening").textContent = `listening: ${done.join(", ") || "nothing"}`;
}

async function showApp() {
  const parts = [];
  for (const [label, fn] of [["name", "getName"], ["version", "getVersion"],
                             ["identifier", "getIdentifier"], ["shell", "getShellVersion"]]) {
    try {
      parts.push(`${label} ${await vorn.app[fn]()}`);
    } catch (error) {
      parts.push(`${label} rejected: ${describe(error)}`);
    }
  }
  document.getElementById("app").textContent = parts.join(" | ");
}

// The updater section: check, install what the check offered, and the progress events as a bar
// (a bar without a known total only shows that bytes arrive).
function wireUpdater() {
  const checkButton = document.getElementById("update-check");
  const installButton = document.getElementById("update-install");
  const offer = document.getElementById("update-offer");
  const bar = document.getElementById("update-progress");
  const stage = document.getElementById("update-stage");
  let offered = null;

  checkButton.addEventListener("click", async () => {
    offer.textContent = "checking...";
    const value = await run("desktop_check_for_update", {});
    offered = value ? value.version : null;
    installButton.disabled = offered === null;
    offer.textContent = value === undefined ? "the check failed (see Answers)"
      : value === null ? "no update offered" : `${value.version}: ${value.notes}`;
  });
  installButton.addEventListener("click", async () => {
    bar.value = 0;
    bar.removeAttribute("max");
    stage.textContent = `installing ${offered}...`;
    await run("desktop_install_update", { expectedVersion: offered });
    stage.textContent += " failed (see Answers)";
  });
  if (!vorn) return;
  vorn.event.listen("vorn://desktop-update-progress", ({ payload }) => {
    if (payload.stage === "installing") {
      bar.max = 1;
      bar.value = 1;
      stage.textContent = "download complete: verifying and installing";
      return;
    }
    if (payload.total) {
      bar.max = payload.total;
      bar.value = Math.min(payload.downloaded, payload.total);
    }
    stage.textContent = `downloading: ${payload.downloaded} of ${payload.total ?? "?"} bytes`;
  });
}

async function start() {
  const bridge = document.getElementById("bridge");
  wireForms();
  if (typeof vorn !== "object" || vorn === null) {
    bridge.textContent = "window.__VORN__ is missing: the page runs outside the program";
    document.getElementById("status").textContent = "not called";
    return;
  }
  wireOauth();
  wireUpdater();
  bridge.textContent = "window.__VORN__ is present: " + Object.keys(vorn).join(", ");
  bridge.className = "good";
  const status = document.getElementById("status");
  try {
    status.textContent = describe(await vorn.core.invoke("desktop_status", {}));
  } catch (error) {
    status.textContent = "rejected: " + describe(error);
  }
  await Promise.all([showApp(), listenToEvents()]);
}

start();
