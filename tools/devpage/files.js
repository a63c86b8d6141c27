// The development page's files section: the spreadsheet files of the workspace folder, one of
// them opened (its size and first bytes), and written back with one byte more.
"use strict";

(function () {
  const vorn = window.__VORN__;
  const $ = (id) => document.getElementById(id);
  const FIRST_BYTES = 32;
  let opened = null;  // the last read: {relativePath, modifiedMs, data}

  function hex(bytes) {
    return Array.from(bytes.slice(0, FIRST_BYTES), (b) => b.toString(16).padStart(2, "0")).join(" ");
  }

  async function call(command, args) {
    $("files-error").textContent = "";
    const started = performance.now();
    try {
      const value = await vorn.core.invoke(command, args);
      $("files-timing").textContent = `${command}: ${(performance.now() - started).toFixed(0)} ms`;
      return value;
    } catch (error) {
      $("files-error").textContent = `${command}: ${error}`;
      return undefined;
    }
  }

  function showOpened() {
    const shown = $("files-opened");
    if (!opened) {
      shown.textContent = "nothing opened";
      return;
    }
    shown.textContent = `${opened.relativePath}: ${opened.data.length} bytes, modifiedMs ` +
      `${opened.modifiedMs}; first bytes: ${hex(opened.data) || "(empty)"}`;
    $("files-write").disabled = false;
  }

  async function open(relativePath) {
    const value = await call("read_local_spreadsheet", { relativePath });
    if (value) {
      opened = value;
      showOpened();
    }
  }

  async function list() {
    const entries = await call("list_local_spreadsheets", {});
    if (!entries) return;
    const body = $("files-list");
    body.textContent = "";
    for (const entry of entries) {
      const row = document.createElement("tr");
      for (const text of [entry.relativePath, String(entry.size),
                          new Date(entry.modifiedMs).toLocaleString()]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.appendChild(cell);
      }
      const action = document.createElement("td");
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = "open";
      button.onclick = () => open(entry.relativePath);
      action.appendChild(button);
      row.appendChild(action);
      body.appendChild(row);
    }
    $("files-count").textContent = `${entries.length} files`;
  }

  // Writes the opened bytes back with a line feed appended; the box asks first.
  async function writeBack() {
    if (!opened) return;
    const data = opened.data.concat([10]);
    const entry = await call("write_local_spreadsheet", {
      relativePath: opened.relativePath, data, expectedModifiedMs: opened.modifiedMs });
    if (entry) {
      opened = { relativePath: opened.relativePath, modifiedMs: entry.modifiedMs, data };
      showOpened();
      $("files-written").textContent = `written: ${JSON.stringify(entry)}`;
      await list();
    }
  }

  document.addEventListener("DOMContentLoaded", () => {
    if (typeof vorn !== "object" || vorn === null) return;
    $("files-refresh").onclick = list;
    $("files-write").onclick = writeBack;
    showOpened();
  });
})();
