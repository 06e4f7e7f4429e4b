// The page side of qvhost: runs in every top-level document before the
// page's own script. It makes each <object> whose classid names a registered
// control into that control for page script, runs <script for event>
// handlers, and reports where the controls' elements are so that the host
// keeps the native controls over them.
//
// Calls into the host are synchronous (the page's prompt, answered by the
// host with a token of this page); reports that need no answer go as
// console messages with the same token. Both carry JSON.
(function () {
  "use strict";
  const TOKEN = "@QVHOST_TOKEN@";
  const w = window;
  if (w.top !== w) return;
  const nativePrompt = w.prompt.bind(w);
  const nativeDebug = w.console.debug.bind(w.console);
  const stringify = JSON.stringify, parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const NativeMap = Map, NativeSet = Set, NativeWeakMap = WeakMap;
  const NativeFunction = Function;

  function ask(request) {
    const answer = nativePrompt(TOKEN, stringify(request));
    return answer === null ? null : parse(answer);
  }
  function tell(message) { nativeDebug(TOKEN + stringify(message)); }

  // Console output as one line of text: objects as JSON.
  function text(args) {
    return Array.prototype.map.call(args, function (a) {
      if (typeof a !== "object" || a === null) return String(a);
      try { return stringify(a); } catch (e) { return String(a); }
    }).join(" ");
  }
  // Console output goes through the host in order with the page's calls.
  ["log", "info", "warn", "error"].forEach(function (level) {
    w.console[level] = function () { ask({op: "log", level: level, text: text(arguments)}); };
  });

  const controls = new NativeMap();  // key -> {el, id, events, listeners}
  const byElement = new NativeWeakMap();  // element -> key
  const pending = new NativeSet();  // <object> elements not yet complete
  const handlerCache = new NativeWeakMap();  // <script for> -> {source, fn}

  function report(textOfError) { tell({t: "error", text: String(textOfError)}); }

  // <script for="ID" event="NAME(ARGS)">: the handlers of one event of a
  // control, exact name first, else without regard to case.
  function parseEvent(attr) {
    const m = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*;?\s*$/.exec(attr || "");
    if (!m) return null;
    const args = (m[2] || "").split(",").map(function (s) { return s.trim(); }).filter(function (s) { return s; });
    return {name: m[1], args: args};
  }
  function eventOf(rec, name) {
    if (rec.events.indexOf(name) >= 0) return name;
    const lower = name.toLowerCase();
    for (const e of rec.events) if (e.toLowerCase() === lower) return e;
    return null;
  }
  function compiled(script, parsed) {
    const source = script.text;
    let entry = handlerCache.get(script);
    if (!entry || entry.source !== source) {
      let fn = null;
      try {
        fn = NativeFunction.apply(null, parsed.args.concat([source]));
      } catch (e) {
        report(e + " (in the handler for " + script.htmlFor + "." + parsed.name + ")");
      }
      entry = {source: source, fn: fn};
      handlerCache.set(script, entry);
    }
    return entry.fn;
  }
  function handlersOf(rec, name) {
    const out = [];
    if (!rec.id) return out;
    for (const s of document.querySelectorAll("script[for][event]")) {
      if (s.htmlFor.trim() !== rec.id) continue;
      const parsed = parseEvent(s.event);
      if (!parsed || eventOf(rec, parsed.name) !== name) continue;
      const fn = compiled(s, parsed);
      if (fn) out.push({fn: fn, where: rec.id + "." + name});
    }
    for (const fn of rec.listeners.get(name) || []) out.push({fn: fn, where: rec.id + "." + name});
    return out;
  }

  // An event of a control: its handlers run one after another; an error in
  // one is reported and the next runs.
  function deliver(key, name, args) {
    const rec = controls.get(key);
    if (!rec) return;
    for (const h of handlersOf(rec, name)) {
      try {
        h.fn.apply(rec.el, args);
      } catch (e) {
        report(e + " (in a handler of " + h.where + ")");
      }
    }
  }
  function deliverAll(events) {
    if (events) for (const e of events) deliver(e[0], e[1], e[2]);
  }
  // Events fired while no call of the page was running.
  defineProperty(w, "__qvhost_" + TOKEN, {value: function (events) { deliverAll(events); }});

  function invoke(rec, op, name, args) {
    const answer = ask({op: op, key: rec.key, name: name, args: args});
    if (answer === null) throw new Error("the control " + (rec.id || "") + " is not available");
    deliverAll(answer.ev);
    if (answer.error) throw new TypeError(answer.error);
    return answer.r;
  }
  function wire(args) {
    return Array.prototype.map.call(args, function (a) { return a === undefined ? null : a; });
  }

  // The element becomes the control: exactly the members of its dispatch
  // table, plus attachEvent/detachEvent and NAME.connect for its events.
  function equip(rec, members) {
    const el = rec.el;
    members.p.forEach(function (name) {
      defineProperty(el, name, {
        configurable: true, enumerable: true,
        get: function () { return invoke(rec, "get", name, []); },
        set: function (value) { invoke(rec, "set", name, wire([value])); }
      });
    });
    members.m.forEach(function (name) {
      defineProperty(el, name, {
        configurable: true, enumerable: true, writable: true,
        value: function () { return invoke(rec, "call", name, wire(arguments)); }
      });
    });
    function listenerName(name) {
      let n = String(name);
      if (rec.events.indexOf(n) < 0 && /^on/i.test(n)) n = n.slice(2);
      return eventOf(rec, n);
    }
    function attach(name, fn) {
      const n = listenerName(name);
      if (!n || typeof fn !== "function") return false;
      if (!rec.listeners.has(n)) rec.listeners.set(n, []);
      rec.listeners.get(n).push(fn);
      return true;
    }
    function detach(name, fn) {
      const n = listenerName(name);
      const list = n && rec.listeners.get(n);
      if (!list) return false;
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
      return i >= 0;
    }
    defineProperty(el, "attachEvent", {configurable: true, value: attach});
    defineProperty(el, "detachEvent", {configurable: true, value: detach});
    rec.events.forEach(function (name) {
      if (name in el) return;
      defineProperty(el, name, {
        configurable: true, enumerable: true,
        value: {
          connect: function (fn) { attach(name, fn); },
          disconnect: function (fn) { detach(name, fn); }
        }
      });
    });
  }

  function paramsOf(el) {
    const out = [];
    for (const p of el.children) {
      if (p.localName !== "param") continue;
      const name = p.getAttribute("name");
      if (name) out.push([name, p.getAttribute("value") || ""]);
    }
    return out;
  }

  function create(el) {
    pending.delete(el);
    if (byElement.has(el) || !el.isConnected) return;
    byElement.set(el, 0);
    const answer = ask({op: "create", id: el.id, classid: el.getAttribute("classid"), params: paramsOf(el)});
    if (!answer || !answer.key) return;  // left as the page's fallback content
    const rec = {key: answer.key, el: el, id: el.id, events: answer.members ? answer.members.e : [],
                 listeners: new NativeMap()};
    controls.set(rec.key, rec);
    byElement.set(el, rec.key);
    el.setAttribute("data-qvhost", "");
    if (!el.hasAttribute("width") && !el.style.width) el.style.width = answer.w + "px";
    if (!el.hasAttribute("height") && !el.style.height) el.style.height = answer.h + "px";
    // The control's place in the page's tab order.
    rec.focus = document.createElement("span");
    rec.focus.setAttribute("data-qvhost-focus", "");
    rec.focus.tabIndex = 0;
    el.insertBefore(rec.focus, el.firstChild);
    byElement.set(rec.focus, rec.key);
    if (answer.members) equip(rec, answer.members);
    deliverAll(answer.ev);
    resize.observe(el);
    schedule();
  }

  // An <object> is complete once the parser has gone past it (a node after
  // it is in the document) or the document has been read.
  function complete(el, last) {
    if (document.readyState !== "loading") return true;
    if (!last) return false;
    const pos = el.compareDocumentPosition(last);
    return (pos & Node.DOCUMENT_POSITION_FOLLOWING) && !(pos & Node.DOCUMENT_POSITION_CONTAINED_BY);
  }
  function consider(node) {
    if (node.nodeType !== 1) return;
    if (node.localName === "object" && node.hasAttribute("classid")) pending.add(node);
    if (node.firstElementChild)
      for (const o of node.querySelectorAll("object[classid]")) pending.add(o);
  }
  function createPending(last) {
    for (const el of Array.from(pending)) if (complete(el, last)) create(el);
  }

  // Controls whose element left the document are destroyed by the host.
  function sweep() {
    const gone = [];
    for (const [key, rec] of controls) {
      if (!rec.el.isConnected) {
        gone.push(key);
        controls.delete(key);
        resize.unobserve(rec.el);
      }
    }
    if (gone.length) tell({t: "remove", keys: gone});
  }

  // Where each control's element is: its content box in the viewport, the
  // part of the viewport its scrolling ancestors leave visible, and whether
  // it is shown at all.
  let lastBoxes = "";
  let scheduled = false;
  function boxes() {
    scheduled = false;
    const out = [];
    const root = document.documentElement;
    for (const [key, rec] of controls) {
      const el = rec.el;
      const cs = getComputedStyle(el);
      const shown = el.getClientRects().length > 0 && cs.visibility === "visible";
      const r = el.getBoundingClientRect();
      const x = r.left + el.clientLeft + parseFloat(cs.paddingLeft || 0);
      const y = r.top + el.clientTop + parseFloat(cs.paddingTop || 0);
      const width = Math.max(0, el.clientWidth - parseFloat(cs.paddingLeft || 0) - parseFloat(cs.paddingRight || 0));
      const height = Math.max(0, el.clientHeight - parseFloat(cs.paddingTop || 0) - parseFloat(cs.paddingBottom || 0));
      let cl = 0, ct = 0, cr = root.clientWidth, cb = root.clientHeight;
      for (let p = el.parentElement; p && p !== root && p !== document.body; p = p.parentElement) {
        const ps = getComputedStyle(p);
        if (ps.overflowX === "visible" && ps.overflowY === "visible") continue;
        const pr = p.getBoundingClientRect();
        cl = Math.max(cl, pr.left + p.clientLeft);
        ct = Math.max(ct, pr.top + p.clientTop);
        cr = Math.min(cr, pr.left + p.clientLeft + p.clientWidth);
        cb = Math.min(cb, pr.top + p.clientTop + p.clientHeight);
      }
      out.push([key, x, y, width, height, cl, ct, cr, cb, shown ? 1 : 0]);
    }
    const now = stringify(out);
    if (now !== lastBoxes) {
      lastBoxes = now;
      tell({t: "boxes", list: out});
    }
  }
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    setTimeout(boxes, 0);
  }
  const resize = new ResizeObserver(schedule);

  // An element with a control shows the control only: a box of its own size
  // without the fallback content. The page's own rules win over these.
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(":where(object[data-qvhost]) { display: inline-block; overflow: hidden; font-size: 0; " +
                    "color: transparent; vertical-align: bottom; }\n" +
                    "object[data-qvhost] > :not([data-qvhost-focus]) { display: none !important; }\n" +
                    "[data-qvhost-focus] { position: absolute; width: 1px; height: 1px; overflow: hidden; opacity: 0; }");
  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);

  const observer = new MutationObserver(function (records) {
    let last = null, removed = false;
    for (const r of records) {
      if (r.type === "childList") {
        for (const n of r.addedNodes) { consider(n); last = n; }
        if (r.removedNodes.length) removed = true;
      }
    }
    createPending(last);
    if (removed) sweep();
    if (controls.size) schedule();
  });
  observer.observe(document, {childList: true, subtree: true, attributes: true, characterData: true});

  document.addEventListener("DOMContentLoaded", function () {
    createPending(null);
    // Handlers that name no scriptable control or no event of it.
    for (const s of document.querySelectorAll("script[for][event]")) {
      const id = s.htmlFor.trim();
      if (id.toLowerCase() === "window") continue;
      const parsed = parseEvent(s.event);
      let rec = null;
      for (const c of controls.values()) if (c.id === id && c.events.length) rec = c;
      if (!rec) report("the handler for " + id + "." + (parsed ? parsed.name : s.event) + " names no scriptable control of the page");
      else if (!parsed || !eventOf(rec, parsed.name)) report("the control " + id + " has no event " + (parsed ? parsed.name : s.event));
    }
    schedule();
  }, true);
  w.addEventListener("scroll", schedule, true);
  w.addEventListener("resize", schedule, true);
  w.addEventListener("transitionend", schedule, true);
  w.addEventListener("animationend", schedule, true);
  w.addEventListener("load", schedule, true);
  setInterval(function () { if (controls.size) schedule(); }, 250);

  // Keyboard focus: Tab onto a control's element moves it into the control;
  // the host hands it back with focusFrom when Tab leaves the control.
  let backwards = false;
  w.addEventListener("keydown", function (e) { if (e.key === "Tab") backwards = e.shiftKey; }, true);
  w.addEventListener("mousedown", function () { backwards = false; }, true);
  document.addEventListener("focusin", function (e) {
    const key = byElement.get(e.target);
    if (key) tell({t: "focus", key: key, back: backwards});
  }, true);
  defineProperty(w, "__qvhost_focus_" + TOKEN, {value: function (key, forward) {
    const rec = controls.get(key);
    const all = Array.from(document.querySelectorAll(
        "a[href], button, input, select, textarea, iframe, [tabindex]"))
        .filter(function (e) { return e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0; });
    const at = rec ? all.indexOf(rec.focus) : -1;
    const next = all[forward ? at + 1 : at - 1];
    if (next && !byElement.get(next)) next.focus();
    else if (next) { backwards = !forward; next.focus(); }
    else if (document.activeElement) document.activeElement.blur();
  }});

  // The host's own functions for the page.
  const host = {exit: function (code) { ask({op: "exit", code: Number(code) || 0}); }};
  defineProperty(w, "qvhost", {value: host, configurable: false, writable: false});
  w.close = function () { ask({op: "exit", code: 0}); };

  ask({op: "begin"});
})();
