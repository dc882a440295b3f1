// The ORCHARDLEXICA app: the word map from /wordmap.php, the connection badge
// from /__internet_check, and sign-in through /auth-gateway.php.
"use strict";

const pairs = [];  // [english, bengali]

function element(id) {
  return document.getElementById(id);
}

async function loadWordMap() {
  try {
    const reply = await fetch("/wordmap.php", { cache: "no-store" });
    if (!reply.ok) throw new Error("status " + reply.status);
    const map = await reply.json();
    for (const [english, bengali] of Object.entries(map)) pairs.push([english, bengali]);
    showWordList();
  } catch (error) {
    element("word-count").textContent = "তালিকা পাওয়া যায়নি (" + error.message + ")";
  }
}

function showWordList() {
  const list = element("word-list");
  list.replaceChildren(...pairs.map(([english, bengali]) => {
    const item = document.createElement("li");
    item.dataset.english = english;
    item.textContent = english + " — " + bengali;
    return item;
  }));
  list.dataset.count = String(pairs.length);
  element("word-count").textContent = pairs.length + " words";
  lookUp();
}

function lookUp() {
  const query = element("query").value.trim().toLowerCase();
  const answer = element("answer");
  if (query === "") {
    answer.textContent = "";
    return;
  }
  const found = pairs.filter(([english, bengali]) => english.startsWith(query) || bengali.startsWith(query));
  answer.textContent = found.length === 0
    ? "পাওয়া যায়নি · not found"
    : found.map(([english, bengali]) => english + " = " + bengali).join(", ");
}

async function checkConnection() {
  const badge = element("connection");
  let online = false;
  try {
    const reply = await fetch("/__internet_check", { cache: "no-store" });
    online = reply.ok && (await reply.text()) === "online";
  } catch (error) {
    online = false;
  }
  badge.dataset.state = online ? "online" : "offline";
  badge.textContent = online ? "online" : "offline";
}

async function signIn(event) {
  event.preventDefault();
  const form = event.target;
  const result = element("login-result");
  result.textContent = "…";
  try {
    // URLSearchParams makes fetch send application/x-www-form-urlencoded.
    const reply = await fetch("/auth-gateway.php?action=login", {
      method: "POST",
      body: new URLSearchParams(new FormData(form)),
    });
    const text = await reply.text();
    result.textContent = reply.ok ? "Signed in" : "Sign-in failed (" + reply.status + "): " + text.trim();
  } catch (error) {
    result.textContent = "Sign-in failed: " + error.message;
  }
}

element("query").addEventListener("input", lookUp);
element("login").addEventListener("submit", signIn);
window.addEventListener("online", checkConnection);
window.addEventListener("offline", checkConnection);
loadWordMap();
checkConnection();
setInterval(checkConnection, 60000);
