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
  const isArray = Array.isArray;
  const encoder = new TextEncoder();
  const encode = TextEncoder.prototype.encode;
  const setBytes = Uint8Array.prototype.set;
  const indexOf = String.prototype.indexOf;
  const randomWords = crypto.getRandomValues.bind(crypto);
  const numberPrototype = Number.prototype;
  const BRIDGE = "vorn-ipc://localhost/";
  const PACKED_TYPE = "application/x-vorn-packed";
  // Shorter arrays are not worth packing.
  const MIN_PACKED_ELEMENTS = 4096;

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

  function newMarker() {
    const words = new Uint32Array(4);
    randomWords(words);
    let marker = "vorn-bytes-";
    for (let i = 0; i < words.length; i++) {
      marker += ("0000000" + words[i].toString(16)).slice(-8);
    }
    return marker + "-";
  }

  // The bytes of `value` when it is an array whose JSON form is integers 0 to 255 only, so that
  // the shell sees the same values either way; null otherwise.
  function byteArrayOf(value) {
    if (!isArray(value) || value.length < MIN_PACKED_ELEMENTS) {
      return null;
    }
    const count = value.length;
    const bytes = new Bytes(count);
    for (let i = 0; i < count; i++) {
      const element = value[i];
      if (typeof element !== "number" || !(element >= 0 && element <= 255) ||
          (element | 0) !== element) {
        return null;
      }
      bytes[i] = element;
    }
    return bytes;
  }

  // The arguments as JSON text, and, when the object has long byte arrays among its own values,
  // the packed body instead: a header line, the text with each such array replaced by a marker
  // string, then the arrays' bytes (the mirror of a packed answer).
  function argumentsBody(args) {
    const arrays = [];
    let marker = null;
    let top;
    let first = true;
    // A toJSON of numbers would change what the arrays' elements stand for: no packing then.
    const packable = !("toJSON" in numberPrototype);
    const text = toJson(args, function (key, value) {
      if (first) {
        first = false;
        top = value !== null && typeof value === "object" && !isArray(value) ? value : undefined;
        return value;
      }
      if (!packable || this !== top) {
        return value;
      }
      const bytes = byteArrayOf(value);
      if (bytes === null) {
        return value;
      }
      marker = marker || newMarker();
      arrays[arrays.length] = bytes;
      return marker + (arrays.length - 1);
    });
    if (arrays.length === 0) {
      return { kind: "json", body: text === undefined ? "null" : text };
    }
    let found = 0;
    for (let at = indexOf.call(text, marker); at !== -1; at = indexOf.call(text, marker, at + 1)) {
      found++;
    }
    if (found !== arrays.length) {
      // One of the page's own strings holds the marker: send the plain text.
      return { kind: "json", body: toJson(args) };
    }
    const skeleton = encode.call(encoder, text);
    let counts = "";
    let size = skeleton.length;
    for (let i = 0; i < arrays.length; i++) {
      counts += (i === 0 ? "" : ",") + arrays[i].length;
      size += arrays[i].length;
    }
    const header = encode.call(encoder, '{"marker":"' + marker + '","text":' + skeleton.length +
                                        ',"arrays":[' + counts + "]}\n");
    const body = new Bytes(header.length + size);
    setBytes.call(body, header, 0);
    setBytes.call(body, skeleton, header.length);
    let offset = header.length + skeleton.length;
    for (let i = 0; i < arrays.length; i++) {
      setBytes.call(body, arrays[i], offset);
      offset += arrays[i].length;
    }
    return { kind: "packed", body };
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
      } else if (indexOf.call(String(command), ":") === -1) {
        // A program command: its long byte arrays may travel as bytes.
        ({ kind, body } = argumentsBody(args === undefined ? {} : args));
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
    const size = kind === "json" ? body.length : body.byteLength;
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
