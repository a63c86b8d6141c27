// The shell's page-side interface: window.__VORN__. Calls travel to the shell as POST requests on
// its own URI scheme; events come back through window.__VORN_DELIVER__.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VORN__")) {
    return;
  }
  // Taken now, before the page's own scripts can replace them.
  const send = window.fetch.bind(window);
  const parseJson = JSON.parse;
  const toJson = JSON.stringify;
  const Bytes = Uint8Array;
  const decoder = new TextDecoder();
  // Builds a plain Array with own elements (not by assignment, so no setter a page puts on the
  // prototypes is called), like JSON.parse.
  const mapToArray = Array.prototype.map;
  const same = (value) => value;
  const BRIDGE = "vorn-ipc://localhost/";
  const PACKED_TYPE = "application/x-vorn-packed";

  // A packed answer: a header line, the text with each long byte array replaced by a marker
  // string, then the arrays' bytes. Gives what JSON.parse gives for the original text.
  function unpack(buffer) {
    const bytes = new Bytes(buffer);
    const newline = bytes.indexOf(10);
    const header = parseJson(decoder.decode(bytes.subarray(0, newline)));
    let offset = newline + 1;
    const text = decoder.decode(bytes.subarray(offset, offset + header.text));
    offset += header.text;
    const arrays = [];
    for (const count of header.arrays) {
      arrays.push(mapToArray.call(bytes.subarray(offset, offset + count), same));
      offset += count;
    }
    const marker = header.marker;
    return parseJson(text, (key, value) =>
      typeof value === "string" && value.startsWith(marker)
        ? arrays[value.slice(marker.length)]
        : value,
    );
  }

  function invoke(command, args = {}) {
    let kind = "json";
    let body;
    try {
      if (args instanceof Uint8Array) {
        kind = "raw";
        body = args;
      } else if (args instanceof ArrayBuffer) {
        kind = "raw";
        body = new Uint8Array(args);
      } else {
        body = toJson(args === undefined ? {} : args);
        if (body === undefined) {
          body = "null";
        }
      }
    } catch (error) {
      return Promise.reject(error);
    }
    // A string or Uint8Array body without extra headers keeps the request CORS-simple.
    // The size lets the shell reserve the body once (a lower bound for text: UTF-16 units).
    const size = kind === "raw" ? body.byteLength : body.length;
    return send(BRIDGE + kind + "/" + encodeURIComponent(String(command)) + "?size=" + size, {
      method: "POST",
      body,
      cache: "no-store",
      credentials: "omit",
    }).then((response) => {
      const read =
        response.headers.get("Content-Type") === PACKED_TYPE
          ? response.arrayBuffer().then(unpack)
          : response.text().then((text) => parseJson(text));
      return read.then((value) => {
        if (response.ok) {
          return value;
        }
        throw value;
      });
    });
  }

  let nextHandlerId = 1;
  const handlers = new Map(); // handler id -> { event, handler }

  function unlisten(event, id) {
    if (!handlers.delete(id)) {
      return Promise.resolve();
    }
    return invoke("event:unlisten", { event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return Promise.reject(new TypeError("listen needs a handler function"));
    }
    // Registered before the shell knows of it, so no event sent after listening is missed.
    const id = nextHandlerId++;
    handlers.set(id, { event, handler });
    return invoke("event:listen", { event, handler: id }).then(
      () => () => unlisten(event, id),
      (error) => {
        handlers.delete(id);
        throw error;
      },
    );
  }

  function deliver(event, payloadText) {
    let payload;
    try {
      payload = parseJson(payloadText);
    } catch (error) {
      return;
    }
    for (const [id, entry] of Array.from(handlers)) {
      if (entry.event !== event) {
        continue;
      }
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const call = (command) => () => invoke(command);

  const api = {
    core: { invoke },
    event: {
      listen,
      emit: (event, payload) => invoke("event:emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("event:emit_to", { target, event, payload }),
    },
    app: {
      getName: call("app:name"),
      getVersion: call("app:version"),
      getIdentifier: call("app:identifier"),
      getShellVersion: call("app:shell_version"),
    },
    window: {
      title: call("window:title"),
      innerSize: call("window:inner_size"),
      outerSize: call("window:outer_size"),
      innerPosition: call("window:inner_position"),
      outerPosition: call("window:outer_position"),
      scaleFactor: call("window:scale_factor"),
      isMaximized: call("window:is_maximized"),
      isMinimized: call("window:is_minimized"),
      isFocused: call("window:is_focused"),
      isVisible: call("window:is_visible"),
      isResizable: call("window:is_resizable"),
      setTitle: (title) => invoke("window:set_title", { title }),
      close: call("window:close"),
    },
    webview: {
      list: call("webview:list"),
      url: call("webview:url"),
    },
  };

  Object.defineProperty(window, "__VORN__", { value: api, enumerable: false });
  Object.defineProperty(window, "__VORN_DELIVER__", { value: deliver, enumerable: false });
})();
