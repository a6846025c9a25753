#include "station/CStationPanel.h"

namespace lcstation {

namespace {

const char kPage[] = R"PANEL(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Lighting station</title>
<style>
:root{--bg:#15181c;--card:#1f242a;--line:#2c333b;--text:#e6e9ed;--dim:#8b95a1;--acc:#f5b942;
--ok:#4cc38a;--bad:#e5534b;--field:#111417}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:13px/1.35 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
header{display:flex;align-items:center;gap:10px;padding:8px 14px;border-bottom:1px solid var(--line);
position:sticky;top:0;background:var(--bg);z-index:2}
header h1{font-size:15px;margin:0 auto 0 0;font-weight:600;letter-spacing:.2px}
#stream{font-size:12px;color:var(--dim)}
#stream::before{content:"";display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:6px;background:var(--bad);vertical-align:0}
#stream.live::before{background:var(--ok)}
button{background:#2a3139;color:var(--text);border:1px solid #3a434d;border-radius:5px;padding:4px 10px;
font:inherit;cursor:pointer}
button:hover{background:#333b45}
button:focus-visible,input:focus-visible{outline:2px solid var(--acc);outline-offset:1px}
main{columns:340px;column-gap:10px;padding:10px 14px}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:8px 10px 6px;break-inside:avoid;margin:0 0 10px}
.card.down{border-color:#6b3035}
.body{transition:opacity .2s,filter .2s}
.down .body{opacity:.4;filter:grayscale(1)}
.head{display:flex;align-items:baseline;gap:8px;flex-wrap:wrap}
.head h2{font-size:14px;margin:0;font-weight:600}
.model{color:var(--dim);font-size:12px}
.link{margin-left:auto;font-size:12px;white-space:nowrap}
.link::before{content:"";display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:5px;background:var(--ok)}
.down .link::before{background:var(--bad)}
.reason{display:none;color:#ffb4ae;background:#3b1f22;border-radius:4px;font-size:12px;margin:5px 0 0;padding:3px 7px}
.down .reason{display:block}
.down .link{color:#ffb4ae}
.acts{display:flex;gap:6px;margin:6px 0 4px}
.acts button{padding:2px 8px;font-size:12px}
.acts .out{margin-left:auto;color:var(--dim);font-size:12px;align-self:center}
.row{display:grid;grid-template-columns:minmax(54px,88px) 1fr 62px 36px;gap:8px;align-items:center;padding:3px 0;border-top:1px solid var(--line)}
.row .nm{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.row .nm small{color:var(--dim);margin-left:3px}
input[type=range]{width:100%;accent-color:var(--acc);height:18px;margin:0}
input[type=number]{width:100%;background:var(--field);color:var(--text);border:1px solid #3a434d;border-radius:4px;padding:2px 4px;font:inherit;text-align:right}
.sw{position:relative;display:inline-block;width:34px;height:18px}
.sw input{opacity:0;width:100%;height:100%;margin:0;position:absolute;cursor:pointer;z-index:1}
.sw span{position:absolute;inset:0;background:#3a434d;border-radius:9px;transition:background .15s}
.sw span::after{content:"";position:absolute;left:2px;top:2px;width:14px;height:14px;border-radius:50%;background:#cfd5dc;transition:transform .15s}
.sw input:checked+span{background:var(--acc)}
.sw input:checked+span::after{transform:translateX(16px);background:#fff}
.sw input:focus-visible+span{outline:2px solid var(--acc);outline-offset:1px}
.sw.none{opacity:.25}
.sw.unknown span{background:repeating-linear-gradient(45deg,#3a434d 0 4px,#2c333b 4px 8px)}
.reports .row{grid-template-columns:minmax(54px,88px) 1fr 62px 36px 44px}
.unset input[type=range]{opacity:.35}
.rep{font-size:12px;color:var(--dim);text-align:right;font-variant-numeric:tabular-nums}
.rep.has{color:var(--acc)}
.busy input[type=number]{border-color:var(--acc)}
#toast{position:fixed;right:12px;bottom:12px;max-width:60ch;background:#3b1f22;border:1px solid var(--bad);color:#ffd9d6;padding:6px 10px;border-radius:6px;display:none}
#toast.show{display:block}
</style>
</head>
<body>
<header>
<h1>Lighting station</h1>
<span id="stream">connecting</span>
<button id="allOn" title="every channel of every controller on">All on</button>
<button id="allOff" title="every channel of every controller off">All off</button>
<button id="allStatus" title="status query of every controller">Status</button>
</header>
<main id="cards"></main>
<div id="toast" role="status" aria-live="polite"></div>
<script>
"use strict";
const token=new URLSearchParams(location.search).get("token");
const cards=document.getElementById("cards"), state={};
function q(p){return token?p+(p.includes("?")?"&":"?")+"token="+encodeURIComponent(token):p}
function hdr(){const h={"Content-Type":"application/json"};if(token)h.Authorization="Bearer "+token;return h}
let toastTimer=0;
function toast(msg){const t=document.getElementById("toast");t.textContent=msg;t.classList.add("show");
clearTimeout(toastTimer);toastTimer=setTimeout(()=>t.classList.remove("show"),5000)}
async function call(path,body){
 try{const r=await fetch(q(path),{method:"POST",headers:hdr(),body:JSON.stringify(body||{})});
  const j=await r.json().catch(()=>({error:"HTTP "+r.status}));
  if(!r.ok){toast(path.split("/")[3]+": "+(j.error||("HTTP "+r.status)));return null}
  if(j.warning)toast(j.warning);
  if(j.controller)update(j.controller);return j}
 catch(e){toast("station unreachable: "+e.message);return null}}
function clock(ms){const d=new Date(ms);return d.toLocaleTimeString([], {hour12:false})}
function el(tag,cls,text){const e=document.createElement(tag);if(cls)e.className=cls;if(text!==undefined)e.textContent=text;return e}
function fmt(v){return v===null||v===undefined?"\u2013":(Math.round(v*10)/10).toString()}
// One request in flight per channel; the newest value wins.
function sender(c,ch){let busy=false,next=null;const row=()=>state[c.name].rows[ch].row;
 async function pump(){if(busy||next===null)return;busy=true;row().classList.add("busy");
  const v=next;next=null;await call("/api/controllers/"+encodeURIComponent(c.name)+"/channels/"+ch,{level:v});
  busy=false;row().classList.remove("busy");pump()}
 return v=>{next=v;pump()}}
function build(c){
 const card=el("section","card"+(c.reports?" reports":""));card.setAttribute("aria-label",c.name);
 const head=el("div","head");head.append(el("h2","",c.name),el("span","model",c.model+" \u00b7 "+c.where));
 const link=el("span","link");head.append(link);card.append(head);
 const reason=el("div","reason");card.append(reason);
 const acts=el("div","acts"), out=el("span","out");
 const mk=(label,path,title)=>{const b=el("button","",label);b.title=title;b.onclick=async()=>{
   const j=await call("/api/controllers/"+encodeURIComponent(c.name)+"/"+path);
   if(j&&path==="status")out.textContent="status "+j.status+" \u201c"+j.text+"\u201d result "+j.result};return b};
 const writes=e=>e==="sends"||e==="probes";
 if(writes(c.effects.all_on)||writes(c.effects.on))acts.append(mk("All on","all-on","every channel on"));
 if(writes(c.effects.all_off)||writes(c.effects.off))acts.append(mk("All off","all-off","every channel off"));
 acts.append(mk("Status","status","run the status query"));acts.append(out);
 const body=el("div","body");body.append(acts);card.append(body);
 const rows=[];
 c.channels.forEach(chn=>{const ch=chn.channel,row=el("div","row");
  const nm=el("div","nm");nm.append(document.createTextNode(chn.name));nm.append(el("small","",ch));nm.title=chn.name+" (channel "+ch+")";
  const range=el("input");range.type="range";range.min=c.min;range.max=c.max;range.step=1;
  range.setAttribute("aria-label",c.name+" "+chn.name+" level");
  const num=el("input");num.type="number";num.min=c.min;num.max=c.max;num.step=1;num.setAttribute("aria-label",c.name+" "+chn.name+" level value");
  const send=sender(c,ch);
  range.addEventListener("input",()=>{num.value=range.value;send(+range.value)});
  num.addEventListener("change",()=>{let v=Math.round(+num.value);if(isNaN(v))return;
   v=Math.max(c.min,Math.min(c.max,v));num.value=v;range.value=v;send(v)});
  const sw=el("label","sw"),box=el("input");box.type="checkbox";box.setAttribute("aria-label",c.name+" "+chn.name+" on");
  sw.append(box,el("span"));sw.title="on / off";
  if(!writes(c.effects.on)&&!writes(c.effects.off)){box.disabled=true;box.dataset.never="1";sw.classList.add("none");sw.title=c.model+" has no on/off command"}
  box.addEventListener("change",()=>call("/api/controllers/"+encodeURIComponent(c.name)+"/channels/"+ch,{on:box.checked}));
  const rep=el("div","rep");rep.title=c.reports?"level the controller last reported":"this model does not report levels";
  row.append(nm,range,num,sw);if(c.reports)row.append(rep);body.append(row);rows.push({row,range,num,box,sw,rep})});
 return {card,link,reason,rows,c,body}}
function setRow(r,ch,c){
 const busy=r.row.classList.contains("busy");
 if(ch.level!==null&&document.activeElement!==r.range&&document.activeElement!==r.num&&!busy){r.range.value=ch.level;r.num.value=ch.level}
 if(ch.level===null&&document.activeElement!==r.num){r.num.placeholder="\u2013";r.range.value=c.min}
 r.row.classList.toggle("unset",ch.level===null);
 r.box.checked=ch.on===true;r.sw.classList.toggle("unknown",ch.on===null);
 r.rep.textContent=c.reports?fmt(ch.reported):"";r.rep.classList.toggle("has",ch.reported!==null)}
function setLink(s,link){
 s.card.classList.toggle("down",!link.up);
 s.link.textContent=(link.up?"up since ":"down since ")+clock(link.since);
 s.reason.textContent=link.up?"":(link.error||"link down");
 s.card.setAttribute("aria-disabled",link.up?"false":"true");
 s.body.querySelectorAll("input,button").forEach(i=>{if(!i.dataset.never)i.disabled=!link.up})}
function update(c){let s=state[c.name];
 if(!s){s=state[c.name]=build(c);cards.append(s.card)}
 s.c=c;setLink(s,c.link);c.channels.forEach((ch,i)=>setRow(s.rows[i],ch,c))}
function each(path){Object.keys(state).forEach(n=>{if(!state[n].card.classList.contains("down"))call("/api/controllers/"+encodeURIComponent(n)+"/"+path)})}
document.getElementById("allOn").onclick=()=>each("all-on");
document.getElementById("allOff").onclick=()=>each("all-off");
document.getElementById("allStatus").onclick=()=>each("status");
function connect(){
 const es=new EventSource(q("/api/events")),ind=document.getElementById("stream");
 es.addEventListener("snapshot",e=>{JSON.parse(e.data).controllers.forEach(update);ind.textContent="live";ind.classList.add("live")});
 es.addEventListener("link",e=>{const d=JSON.parse(e.data),s=state[d.controller];if(!s)return;
  s.c.link={up:d.up,since:d.since,error:d.error};setLink(s,s.c.link)});
 es.addEventListener("level",e=>{const d=JSON.parse(e.data),s=state[d.controller];if(!s)return;
  const ch=s.c.channels[d.channel];ch.level=d.level;ch.on=d.on;setRow(s.rows[d.channel],ch,s.c)});
 es.addEventListener("report",e=>{const d=JSON.parse(e.data),s=state[d.controller];if(!s)return;
  d.levels.forEach((v,i)=>{if(i<s.c.channels.length){s.c.channels[i].reported=v;setRow(s.rows[i],s.c.channels[i],s.c)}})});
 es.addEventListener("error",e=>{if(e.data){const d=JSON.parse(e.data);toast(d.controller+": "+d.message)}});
 es.addEventListener("resync",()=>{es.close();connect()});
 es.onerror=()=>{ind.textContent="reconnecting";ind.classList.remove("live")};
}
connect();
</script>
</body>
</html>
)PANEL";

} // namespace

const std::string& CStationPanel::Html() {
    static const std::string page(kPage);
    return page;
}

} // namespace lcstation
