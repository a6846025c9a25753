// The plant view: every station on the broker and every controller of theirs, as the station
// serving this page keeps them (GET /api/plant), following its event stream ("plant" events).
// Everything shown comes from the broker, so it is written as text, never as markup, and only a
// web address becomes a link.
"use strict";

// A token given as ?token=... goes with every request (as a header) and with the event stream
// (as a parameter, the only way EventSource can carry it).
const token = new URLSearchParams(location.search).get("token");

function withToken(path) {
    if (!token)
        return path;
    return path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
}

const stations = new Map(); // prefix -> the station as the table gives it
let counts = null;

function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {}))
        e.setAttribute(k, v);
    for (const c of children)
        if (c !== null && c !== undefined)
            e.append(c instanceof Node ? c : String(c));
    return e;
}

function when(ms) {
    return ms ? new Date(ms).toLocaleString() : "";
}

function level(value) {
    return value === null || value === undefined ? "–" : String(value);
}

function channelChip(ch, index) {
    const on = ch.on === true;
    const chip = el("span", {class: "ch" + (on ? " on" : ""), "data-channel": index,
                             title: ch.on === null ? "on/off never set" : on ? "on" : "off"},
                    (ch.name || "ch" + index) + " ",
                    el("b", {"data-level": ""}, level(ch.level)),
                    ch.on === null ? null : on ? " on" : " off");
    if (ch.reported !== null && ch.reported !== undefined)
        chip.append(" ", el("small", {}, "(reported " + ch.reported + ")"));
    return chip;
}

// A controller of an offline station shows what it last was: nobody is there to tell now.
function controllerRow(c, stale) {
    const state = c.up ? "up" : "down";
    const link = el("td", {class: "link"},
                    el("span", {class: "badge " + (stale ? "stale" : state)},
                       stale ? "was " + state : state),
                    " ", el("small", {class: "meta"}, "since " + when(c.since)));
    if (!c.up && c.error)
        link.append(el("span", {class: "why"}, c.error));
    const channels = el("td", {class: "channels"}, ...c.channels.map(channelChip));
    if (c.fault)
        channels.append(el("span", {class: "why"}, "fault: " + c.fault + " (" + when(c.fault_at) + ")"));
    return el("tr", {"data-controller": c.name}, el("td", {}, el("b", {}, c.name)),
              el("td", {class: "meta"}, c.model), link, channels);
}

function stationBlock(s) {
    const state = s.online === true ? "online" : s.online === false ? "offline" : "unknown";
    const title = el("h2", {}, s.name || s.prefix,
                     el("span", {class: "badge " + state, "data-online": state}, state));
    if (s.panel && /^https?:\/\//.test(s.panel))
        title.append(el("a", {href: s.panel, target: "_blank", rel: "noopener noreferrer"},
                        "panel"));
    const meta = el("div", {class: "meta"}, s.prefix,
                    s.version ? " · version " + s.version : "",
                    s.since ? " · " + (s.online === false ? "went offline, had started " : "since ") +
                                  when(s.since) : "");
    const rows = s.controllers.map(c => controllerRow(c, s.online === false));
    for (const name of s.missing || [])
        rows.push(el("tr", {"data-controller": name}, el("td", {}, el("b", {}, name)),
                     el("td", {class: "meta", colspan: 3}, "no state from it yet")));
    const table = el("table", {},
                     el("thead", {}, el("tr", {}, el("th", {}, "Controller"), el("th", {}, "Model"),
                                        el("th", {}, "Link"), el("th", {}, "Channels"))),
                     el("tbody", {}, ...rows));
    return el("section", {class: "station " + state, "data-prefix": s.prefix}, title, meta,
              rows.length ? table : el("p", {class: "meta"}, "no controllers"));
}

function render() {
    const main = document.getElementById("stations");
    const blocks = [...stations.values()].map(stationBlock);
    if (!blocks.length)
        blocks.push(el("p", {class: "empty"}, "No station on the broker yet."));
    main.replaceChildren(...blocks);
    let online = 0, controllers = 0, up = 0;
    for (const s of stations.values()) {
        online += s.online === true ? 1 : 0;
        controllers += s.controllers.length;
        up += s.online === false ? 0 : s.controllers.filter(c => c.up).length;
    }
    document.getElementById("summary").textContent =
        stations.size + " stations (" + online + " online), " + controllers + " controllers (" +
        up + " linked)";
    if (counts)
        document.getElementById("counts").textContent =
            counts.messages + " messages taken; " + counts.refused + " refused, " +
            counts.ignored + " ignored, " + counts.over_cap + " over the caps of " +
            counts.max_stations + " stations and " + counts.max_controllers + " controllers";
}

async function load() {
    try {
        const r = await fetch(withToken("/api/plant"), {
            cache: "no-store",
            headers: token ? {Authorization: "Bearer " + token} : {}
        });
        if (!r.ok)
            throw new Error("HTTP " + r.status);
        const table = await r.json();
        stations.clear();
        for (const s of table.stations)
            stations.set(s.prefix, s);
        counts = table.counts;
        render();
    } catch (e) {
        stream("could not read the plant: " + e.message, "down");
    }
}

function stream(text, cls) {
    const s = document.getElementById("stream");
    s.textContent = text;
    s.className = cls || "";
}

// The table is read whole whenever the stream (re)connects, so nothing missed while it was away
// stays missing; in between, each "plant" event carries the stations that changed.
function follow() {
    const es = new EventSource(withToken("/api/events"));
    es.addEventListener("open", () => {
        stream("live", "live");
        load();
    });
    es.addEventListener("error", () => stream("reconnecting", "down"));
    es.addEventListener("resync", load);
    es.addEventListener("plant", e => {
        const change = JSON.parse(e.data);
        if (change.resync)
            return load();
        for (const s of change.stations)
            stations.set(s.prefix, s);
        for (const prefix of change.removed)
            stations.delete(prefix);
        counts = change.counts;
        render();
    });
}

follow();
