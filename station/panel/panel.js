// The station panel: builds a card per controller from the event stream's snapshot, keeps every
// card up to date from the stream's events, and sends what the user changes to the HTTP API.
"use strict";

// A token given as ?token=... goes with every request (as a header) and with the event stream
// (as a parameter, the only way EventSource can carry it).
const token = new URLSearchParams(location.search).get("token");
const cards = document.getElementById("cards");
// Per controller name: its card's elements, its rows and the last state the page knows.
const state = {};

function withToken(path) {
    if (!token)
        return path;
    return path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
}

function headers() {
    const h = {"Content-Type": "application/json"};
    if (token)
        h.Authorization = "Bearer " + token;
    return h;
}

let toastTimer = 0;

// Shows a message in the corner for five seconds.
function toast(message) {
    const t = document.getElementById("toast");
    t.textContent = message;
    t.classList.add("show");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => t.classList.remove("show"), 5000);
}

// POSTs a command; the answer's controller state updates its card. Returns the answer, or null
// when the station refused the command or could not be reached (told in a toast).
async function call(path, body) {
    return send("POST", path, body);
}

async function send(method, path, body) {
    try {
        const r = await fetch(withToken(path), {
            method: method,
            headers: headers(),
            body: JSON.stringify(body || {}),
        });
        const j = await r.json().catch(() => ({error: "HTTP " + r.status}));
        if (!r.ok) {
            // A recipe that was applied, but not fully, answers with every controller's result.
            if (j.controllers && j.fully_applied !== undefined) {
                toast(recipeOutcome(j));
                return j;
            }
            toast(path.split("/")[3] + ": " + (j.error || ("HTTP " + r.status)));
            return null;
        }
        if (j.warning)
            toast(j.warning);
        if (j.controller)
            update(j.controller);
        return j;
    } catch (e) {
        toast("station unreachable: " + e.message);
        return null;
    }
}

function controllerPath(name) {
    return "/api/controllers/" + encodeURIComponent(name);
}

function clock(ms) {
    return new Date(ms).toLocaleTimeString([], {hour12: false});
}

function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls)
        e.className = cls;
    if (text !== undefined)
        e.textContent = text;
    return e;
}

// A level for the eye: one decimal at most, a dash when there is none.
function fmt(v) {
    return v === null || v === undefined ? "\u2013" : (Math.round(v * 10) / 10).toString();
}

// Whether an operation's effect writes to the controller.
function writes(effect) {
    return effect === "sends" || effect === "probes";
}

// The level sender of one channel: one request in flight per channel; the newest value wins.
function sender(c, ch) {
    let busy = false;
    let next = null;
    const row = () => state[c.name].rows[ch].row;
    async function pump() {
        if (busy || next === null)
            return;
        busy = true;
        row().classList.add("busy");
        const v = next;
        next = null;
        await call(controllerPath(c.name) + "/channels/" + ch, {level: v});
        busy = false;
        row().classList.remove("busy");
        pump();
    }
    return v => {
        next = v;
        pump();
    };
}

// A card's buttons: all on, all off (where the model can) and the status query.
function buildActions(c) {
    const acts = el("div", "acts");
    const out = el("span", "out");
    const button = (label, path, title) => {
        const b = el("button", "", label);
        b.title = title;
        b.onclick = async () => {
            const j = await call(controllerPath(c.name) + "/" + path);
            if (j && path === "status")
                out.textContent =
                    "status " + j.status + " \u201c" + j.text + "\u201d result " + j.result;
        };
        return b;
    };
    if (writes(c.effects.all_on) || writes(c.effects.on))
        acts.append(button("All on", "all-on", "every channel on"));
    if (writes(c.effects.all_off) || writes(c.effects.off))
        acts.append(button("All off", "all-off", "every channel off"));
    if (c.effects.status !== "refused")
        acts.append(button("Status", "status", "run the status query"));
    acts.append(out);
    return acts;
}

// A channel's row: name, slider, number field, on/off switch, and the reported level where the
// model reports.
// The level steps a model takes: 1, or 0.1 for a model that takes one decimal.
function stepOf(c) {
    return Math.pow(10, -(c.decimals || 0));
}

// A model's range and its units, as the row shows it: "0–255 (whole steps)".
function rangeText(c) {
    return c.min + "\u2013" + c.max +
           (c.decimals ? " (steps of " + stepOf(c) + ")" : " (whole steps)");
}

// The channels a card shows: one control where one level and one switch serve every channel.
function shownChannels(c) {
    if (c.levels === "shared" && c.one_switch)
        return [Object.assign({}, c.channels[0], {name: "all channels"})];
    return c.channels;
}

function buildRow(c, chn) {
    const ch = chn.channel;
    const row = el("div", "row");
    const nm = el("div", "nm");
    nm.append(document.createTextNode(chn.name));
    nm.append(el("small", "", ch));
    nm.title = chn.name + " (channel " + ch + ")";

    const step = stepOf(c);
    const range = el("input");
    range.type = "range";
    range.min = c.min;
    range.max = c.max;
    range.step = step;
    range.setAttribute("aria-label", c.name + " " + chn.name + " level");
    const num = el("input");
    num.type = "number";
    num.min = c.min;
    num.max = c.max;
    num.step = step;
    num.title = rangeText(c);
    num.setAttribute("aria-label", c.name + " " + chn.name + " level value");
    const send = sender(c, ch);
    range.addEventListener("input", () => {
        num.value = range.value;
        send(+range.value);
    });
    // A value outside the model's range or finer than its steps is refused with the range,
    // never clamped or rounded into another level.
    num.addEventListener("change", () => {
        const v = +num.value;
        const scaled = v * Math.pow(10, c.decimals || 0);
        if (num.value.trim() === "" || isNaN(v) || v < c.min || v > c.max ||
            Math.abs(scaled - Math.round(scaled)) > 1e-6) {
            num.classList.add("invalid");
            toast(c.name + " " + chn.name + ": " + (num.value.trim() === "" ? "no level" : num.value) +
                  " refused; the level must be " + rangeText(c));
            num.value = range.value;
            return;
        }
        num.classList.remove("invalid");
        range.value = v;
        send(v);
    });

    const sw = el("label", "sw");
    const box = el("input");
    box.type = "checkbox";
    box.setAttribute("aria-label", c.name + " " + chn.name + " on");
    sw.append(box, el("span"));
    sw.title = "on / off";
    if (!writes(c.effects.on) && !writes(c.effects.off)) {
        box.disabled = true;
        box.dataset.never = "1";
        sw.classList.add("none");
        sw.title = c.model + " has no on/off command";
    }
    const channelPath = controllerPath(c.name) + "/channels/" + ch;
    box.addEventListener("change", () => call(channelPath, {on: box.checked}));

    const rep = el("div", "rep");
    rep.title =
        c.reports ? "level the controller last reported" : "this model does not report levels";
    const onText = el("span", "ontext");
    const units = el("span", "units", c.min + "\u2013" + c.max);
    units.title = "levels " + rangeText(c);
    row.append(nm, range, num, units, sw, onText);
    if (c.reports)
        row.append(rep);
    return {row, range, num, box, sw, rep, onText};
}

// A controller's card.
function build(c) {
    const card = el("section", "card" + (c.reports ? " reports" : ""));
    card.setAttribute("aria-label", c.name);
    const head = el("div", "head");
    head.append(el("h2", "", c.name), el("span", "model", c.model + " \u00b7 " + c.where));
    const link = el("span", "link");
    head.append(link);
    card.append(head);
    const reason = el("div", "reason");
    card.append(reason);
    const body = el("div", "body");
    body.append(buildActions(c));
    card.append(body);
    const notes = el("div", "notes");
    if (c.levels === "shared")
        notes.append(el("div", "", "one level" + (c.one_switch ? " and one switch" : "") +
                                       " for all " + c.channels.length + " channels"));
    if (c.levels === "one_stored")
        notes.append(el("div", "",
                        "the driver keeps one level: the last one set, on whichever channel"));
    if (c.unnoticed_loss)
        notes.append(el("div", "unnoticed", "not noticed: " + c.unnoticed_loss));
    if (notes.childNodes.length)
        card.append(notes);
    const rows = [];
    shownChannels(c).forEach(chn => {
        const r = buildRow(c, chn);
        body.append(r.row);
        rows.push(r);
    });
    return {card, link, reason, rows, c, body};
}

// Shows a channel's state; a value the user is editing, or one on its way, is left alone.
function setRow(r, ch, c) {
    const busy = r.row.classList.contains("busy");
    const editing = document.activeElement === r.range || document.activeElement === r.num;
    if (ch.level !== null && !editing && !busy) {
        r.range.value = ch.level;
        r.num.value = ch.level;
    }
    if (ch.level === null && document.activeElement !== r.num) {
        r.num.placeholder = "\u2013";
        r.range.value = c.min;
    }
    r.row.classList.toggle("unset", ch.level === null);
    r.box.checked = ch.on === true;
    r.sw.classList.toggle("unknown", ch.on === null);
    r.onText.textContent = ch.on === null ? "unknown" : ch.on ? "on" : "off";
    r.onText.className = "ontext " + (ch.on === null ? "unknown" : ch.on ? "on" : "off");
    r.rep.textContent = c.reports ? fmt(ch.reported) : "";
    r.rep.classList.toggle("has", ch.reported !== null);
}

// Shows a card's link; a card whose link is down is greyed, its controls off, with the reason.
function setLink(s, link) {
    s.card.classList.toggle("down", !link.up);
    s.link.textContent = (link.up ? "up since " : "down since ") + clock(link.since);
    s.reason.textContent = link.up ? "" : (link.error || "link down");
    s.card.setAttribute("aria-disabled", link.up ? "false" : "true");
    s.body.querySelectorAll("input,button").forEach(i => {
        if (!i.dataset.never)
            i.disabled = !link.up;
    });
}

// Takes a controller's whole state; its card is built the first time.
function update(c) {
    let s = state[c.name];
    if (!s) {
        s = state[c.name] = build(c);
        cards.append(s.card);
    }
    s.c = c;
    setLink(s, c.link);
    shownChannels(c).forEach((ch, i) => setRow(s.rows[i], ch, c));
    markChanged();
}

// The recipe bar. `recipe` is the current recipe as the station last told it (null: none).
let recipe = null;

// "bar link_down, dome not_done": the controllers a recipe did not reach.
function recipeOutcome(j) {
    const failed = Object.keys(j.controllers).filter(n => j.controllers[n].result !== "done")
        .map(n => n + " " + j.controllers[n].result.replace("_", " ") +
                  (j.controllers[n].error ? " (" + j.controllers[n].error + ")" : ""));
    return (j.recipe || j.name) + (failed.length ? " not fully applied: " + failed.join(", ")
                                                 : " applied");
}

// Shows the current recipe and marks the channels changed since on their cards.
function showRecipe(current) {
    recipe = current;
    const out = document.getElementById("currentRecipe");
    if (!current) {
        out.textContent = "no recipe applied";
        out.className = "current";
    } else {
        let changed = 0;
        Object.keys(current.changed || {}).forEach(n => changed += current.changed[n].length);
        out.textContent = "current: " + current.name + " \u00b7 " +
                          (current.fully_applied ? "applied " : "not fully applied ") +
                          clock(current.applied) +
                          (changed ? " \u00b7 " + changed + " channel" + (changed > 1 ? "s" : "") +
                                         " changed since" : "");
        out.className = "current " + (current.fully_applied ? "applied" : "partial");
        out.title = recipeOutcome(current);
    }
    markChanged();
}

function markChanged() {
    Object.keys(state).forEach(n => {
        const s = state[n];
        const changed = recipe && recipe.changed && recipe.changed[n] ? recipe.changed[n] : [];
        const one = shownChannels(s.c).length === 1 && s.c.channels.length > 1;
        s.rows.forEach((r, i) => {
            const mark = one ? changed.length > 0 : changed.includes(i);
            r.row.classList.toggle("changed", mark);
            r.row.title = mark ? "changed since recipe " + recipe.name : "";
        });
    });
}

// Fills the recipe list (keeping the choice) and shows the current recipe.
async function loadRecipes(choose) {
    try {
        const r = await fetch(withToken("/api/recipes"), {headers: headers()});
        if (!r.ok)
            return;
        const j = await r.json();
        const select = document.getElementById("recipe");
        const keep = choose || select.value;
        select.textContent = "";
        j.recipes.forEach(x => {
            const o = el("option", "", x.name + (x.source === "config" ? "" : " (saved)"));
            o.value = x.name;
            select.append(o);
        });
        if (keep && j.recipes.some(x => x.name === keep))
            select.value = keep;
        document.getElementById("applyRecipe").disabled = !j.recipes.length;
        showRecipe(j.current);
    } catch (e) {
        toast("station unreachable: " + e.message);
    }
}

document.getElementById("applyRecipe").onclick = async () => {
    const name = document.getElementById("recipe").value;
    if (!name)
        return;
    const j = await call("/api/recipes/" + encodeURIComponent(name) + "/apply");
    if (j && j.fully_applied)
        toast(recipeOutcome(j));
};

// Every controller's commanded levels and on/off states, as a recipe: channels never commanded
// are left out, and one control serving every channel is saved once.
function currentAsRecipe() {
    const controllers = {};
    Object.keys(state).forEach(n => {
        const c = state[n].c;
        const channels = {};
        const switches = writes(c.effects.on) || writes(c.effects.off);
        shownChannels(c).forEach(ch => {
            const entry = {};
            if (ch.level !== null)
                entry.level = ch.level;
            if (ch.on !== null && switches)
                entry.on = ch.on;
            if (Object.keys(entry).length)
                channels[ch.channel] = entry;
        });
        if (Object.keys(channels).length)
            controllers[n] = channels;
    });
    return {controllers};
}

document.getElementById("saveRecipe").onclick = async () => {
    const field = document.getElementById("recipeName");
    const name = field.value.trim();
    if (!/^[A-Za-z0-9._-]{1,64}$/.test(name)) {
        field.classList.add("invalid");
        toast("a recipe name has 1 to 64 letters, digits, '.', '_' or '-'");
        return;
    }
    field.classList.remove("invalid");
    const j = await send("PUT", "/api/recipes/" + encodeURIComponent(name), currentAsRecipe());
    if (j) {
        toast("saved recipe " + name);
        field.value = "";
        loadRecipes(name);
    }
};

// A command for every controller whose link is up. A controller whose model refuses the operation is left out (its table says so).
function each(path) {
    const effect = {"all-on": "all_on", "all-off": "all_off", "status": "status"}[path];
    Object.keys(state).forEach(n => {
        const c = state[n].c;
        if (path === "status" && c.effects.status === "refused")
            return;
        if (path !== "status" && c.effects[effect] === "refused" &&
            !writes(c.effects[effect === "all_on" ? "on" : "off"]))
            return;
        if (!state[n].card.classList.contains("down"))
            call(controllerPath(n) + "/" + path);
    });
}

document.getElementById("allOn").onclick = () => each("all-on");
document.getElementById("allOff").onclick = () => each("all-off");
document.getElementById("allStatus").onclick = () => each("status");

// A handler of stream events about one controller: `show` gets the event's data and the
// controller's entry; an event about a controller the page does not know is dropped.
function forController(show) {
    return e => {
        const d = JSON.parse(e.data);
        const s = state[d.controller];
        if (s)
            show(d, s);
    };
}

function showLink(d, s) {
    s.c.link = {up: d.up, since: d.since, error: d.error};
    setLink(s, s.c.link);
}

function showLevel(d, s) {
    const ch = s.c.channels[d.channel];
    ch.level = d.level;
    ch.on = d.on;
    if (s.rows[d.channel]) // one control for every channel: only channel 0 has a row
        setRow(s.rows[d.channel], ch, s.c);
}

// The levels a controller reported on its own.
function showReport(d, s) {
    d.levels.forEach((v, i) => {
        if (i < s.c.channels.length) {
            s.c.channels[i].reported = v;
            if (s.rows[i])
                setRow(s.rows[i], s.c.channels[i], s.c);
        }
    });
}

// A reload changed the station's controllers: the cards of removed and changed ones go, the
// event's states build the new ones, and the cards follow the station's order.
function showControllers(d) {
    d.removed.concat(d.changed).forEach(n => {
        if (state[n]) {
            state[n].card.remove();
            delete state[n];
        }
    });
    d.controllers.forEach(update);
    d.controllers.forEach(c => cards.append(state[c.name].card));
}

// Follows the station's event stream. The station's own faults come as "fault" events; the
// browser's "error" event is the stream's connection failing, after which EventSource connects
// again by itself (the snapshot that follows makes the page whole again).
function connect() {
    const es = new EventSource(withToken("/api/events"));
    const indicator = document.getElementById("stream");
    es.addEventListener("snapshot", e => {
        const snapshot = JSON.parse(e.data);
        snapshot.controllers.forEach(update);
        showRecipe(snapshot.recipe || null);
        loadRecipes();
        indicator.textContent = "live";
        indicator.classList.add("live");
    });
    es.addEventListener("link", forController(showLink));
    es.addEventListener("level", forController(showLevel));
    es.addEventListener("report", forController(showReport));
    es.addEventListener("recipe", e => showRecipe(JSON.parse(e.data).current));
    es.addEventListener("controllers", e => showControllers(JSON.parse(e.data)));
    es.addEventListener("fault", e => {
        const d = JSON.parse(e.data);
        toast(d.controller + ": " + d.message);
    });
    // The page fell too far behind the station: start over with a fresh snapshot.
    es.addEventListener("resync", () => {
        es.close();
        connect();
    });
    es.onerror = () => {
        indicator.textContent = "reconnecting";
        indicator.classList.remove("live");
    };
}

connect();
