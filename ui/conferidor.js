// The review page: every transcription of the period checked against its
// medium. Edits and marks go to the backend as they are made; the page keeps
// nothing between visits.
'use strict';

const shell = window.lavrato || null;

// Every command of the page goes through here (the save script too).
function comando(nome, args) {
  return shell ? shell.comando(nome, args) : Promise.reject('shell indisponível');
}

// The shell's media address for a file name; without it the page falls back
// to data URLs. Read at each use.
var enderecoMidia = shell && typeof shell.enderecoMidia === 'function' ? shell.enderecoMidia : null;

const $ = (id) => document.getElementById(id);

const PREFETCH = 10;
const SAVE_DELAY_MS = 400;
const PREWARM_DELAY_MS = 60;
const PLAY_COALESCE_MS = 40;
const RAPID_MOVE_MS = 250;
const SEEK_STEP_S = 5;
const PENDENTE = '[degravação pendente]';

let audioItems = [];
let current = -1;
let loadedFile = null;
let playSeq = 0;
let pendingPlay = null;
let playTimer = null;
let lastMove = 0;
let prewarmTimer = null;
// Per file name: the save timer and the text waiting in it.
const saveTimers = new Map();
const waitingTexts = new Map();
// Per file name: what the backend refused last (text and mark), kept for the
// next try.
const failures = new Map();
let dataUrls = new Map();

const player = $('player');

// ---- rows ----

function span(cls, text) {
  const s = document.createElement('span');
  if (cls) s.className = cls;
  s.textContent = text;
  return s;
}

function renderTag(item) {
  const tag = item.tag;
  tag.textContent = item.reviewed ? 'conferido ✓' : 'degravação — a conferir';
  tag.classList.toggle('conferido', item.reviewed);
  tag.classList.toggle('a-conferir', !item.reviewed);
  tag.classList.toggle('inerte', item.pending);
  tag.title = item.pending ? 'Degrave o áudio ou digite a degravação para conferir' : 'Marcar como conferido (F7)';
}

function updateAllCheck() {
  const all = audioItems.length > 0 && audioItems.every((it) => it.reviewed);
  $('all-check').classList.toggle('oculto', !all);
}

function abrirMidia(nome) {
  comando('abrir_midia', { filename: nome }).catch((e) => alert('Não consegui abrir o arquivo:\n' + e));
}

function autor(r) { return r.author == null ? '' : String(r.author); }

// A transcript box: a text area whose height follows its text (the copy
// behind it in the same grid cell sizes the cell), so what is sent is
// exactly what the clerk sees, line breaks included.
function transcriptBox(item, r) {
  const wrap = document.createElement('div');
  wrap.className = 'degravacao';
  const box = document.createElement('textarea');
  box.rows = 1;
  box.spellcheck = false;
  if (r.pendente) {
    box.value = PENDENTE;
    box.classList.add('placeholder');
  } else {
    box.value = r.degravacao == null ? '' : String(r.degravacao);
  }
  wrap.dataset.valor = box.value + ' ';
  box.addEventListener('focus', () => { if (box.classList.contains('placeholder')) box.select(); });
  box.addEventListener('input', () => {
    wrap.dataset.valor = box.value + ' ';
    box.classList.remove('placeholder');
    if (item.pending) { item.pending = false; renderTag(item); }
    scheduleSave(item.file, box.value);
  });
  wrap.append(box);
  item.box = box;
  item.boxWrap = wrap;
  return wrap;
}

function rowFor(r) {
  const row = document.createElement('div');
  const kind = String(r.kind);
  if (kind === 'section') {
    row.className = 'linha secao';
    row.textContent = r.text == null ? '' : String(r.text);
    return row;
  }
  row.className = 'linha ' + (kind === 'audio' || kind === 'system' || kind === 'media' ? kind : 'text');
  const hora = span('hora', r.time == null ? '' : String(r.time));
  if (kind === 'audio') {
    const item = { file: r.filename == null ? '' : String(r.filename), row, reviewed: !!r.reviewed, pending: !!r.pendente };
    const topo = document.createElement('div');
    topo.className = 'topo';
    const play = document.createElement('button');
    play.className = 'tocar';
    play.title = 'Tocar';
    play.textContent = '▶';
    play.addEventListener('click', () => playIndex(audioItems.indexOf(item)));
    const label = r.media_kind ? String(r.media_kind) : 'áudio';
    const rotulo = span('rotulo-midia', '· ' + label);
    if (label.toLowerCase() === 'vídeo') {
      rotulo.textContent = '· ' + label + ' ↗';
      rotulo.title = 'Abrir vídeo';
      if (r.filename) {
        rotulo.classList.add('clicavel');
        rotulo.addEventListener('click', () => abrirMidia(String(r.filename)));
      }
    }
    item.tag = span('tag', '');
    item.tag.addEventListener('click', () => toggleConferido(audioItems.indexOf(item)));
    topo.append(hora, play, span('autor', autor(r)), rotulo, item.tag);
    row.append(topo, transcriptBox(item, r));
    renderTag(item);
    audioItems.push(item);
    return row;
  }
  const corpo = document.createElement('div');
  corpo.className = 'corpo';
  if (kind === 'system') {
    corpo.append(span('sistema', '[sistema] ' + (r.text == null ? '' : String(r.text))));
  } else if (kind === 'media') {
    const label = r.media_kind == null ? '' : String(r.media_kind);
    corpo.append(span('autor', autor(r)), ' ');
    if (r.filename) {
      const t = span('midia clicavel', '[' + label + ': ' + String(r.filename) + ']');
      t.title = 'Abrir arquivo';
      t.addEventListener('click', () => abrirMidia(String(r.filename)));
      corpo.append(t);
    } else {
      corpo.append(span('midia', '[' + label + ' — não incluído]'));
    }
  } else {
    const a = autor(r);
    if (a) corpo.append(span('autor', a + ':'));
    corpo.append(' ', span('texto', r.text == null ? '' : String(r.text)));
  }
  row.append(hora, corpo);
  return row;
}

// ---- saving texts and marks ----

function markFailure(file, what, error) {
  const f = failures.get(file) || {};
  f[what] = String(error);
  failures.set(file, f);
  showFailures(file);
}

function clearFailure(file, what) {
  const f = failures.get(file);
  if (!f) return;
  delete f[what];
  if (!f.texto && !f.marca) failures.delete(file);
  showFailures(file);
}

function showFailures(file) {
  const f = failures.get(file);
  const title = f ? [f.texto, f.marca].filter(Boolean).join('\n') : '';
  for (const it of audioItems) {
    if (it.file !== file) continue;
    it.row.classList.toggle('nao-salvo', !!f);
    if (f) it.row.title = 'Não salvo: ' + title; else it.row.removeAttribute('title');
  }
}

function scheduleSave(file, texto) {
  waitingTexts.set(file, texto);
  clearTimeout(saveTimers.get(file));
  saveTimers.set(file, setTimeout(() => { sendText(file); }, SAVE_DELAY_MS));
}

// Sends the text waiting for `file` now; the promise settles with the answer.
function sendText(file) {
  clearTimeout(saveTimers.get(file));
  saveTimers.delete(file);
  if (!waitingTexts.has(file)) return Promise.resolve();
  const texto = waitingTexts.get(file);
  waitingTexts.delete(file);
  // Every box of the file shows the text that is stored for it.
  for (const it of audioItems) {
    if (it.file !== file || it.box.value === texto) continue;
    it.box.value = texto;
    it.boxWrap.dataset.valor = texto + ' ';
    it.box.classList.remove('placeholder');
    if (it.pending) { it.pending = false; renderTag(it); }
  }
  const failedMark = failures.get(file) && failures.get(file).marca !== undefined;
  return comando('set_degravacao', { filename: file, texto }).then(() => {
    clearFailure(file, 'texto');
    // A mark the backend refused earlier is tried again with the text.
    if (failedMark) {
      const it = audioItems.find((x) => x.file === file);
      if (it) return sendMark(file, it.reviewed);
    }
    return undefined;
  }, (e) => {
    console.error('set_degravacao:', e);
    markFailure(file, 'texto', e);
    // Kept for the next edit or the next flush.
    if (!waitingTexts.has(file)) waitingTexts.set(file, texto);
  });
}

function sendMark(file, reviewed) {
  return comando('set_conferido', { filename: file, reviewed }).then(
    () => clearFailure(file, 'marca'),
    (e) => { console.error('set_conferido:', e); markFailure(file, 'marca', e); });
}

// Every waiting text, sent at once; settles when all are answered.
function sendWaitingTexts() {
  return Promise.all(Array.from(waitingTexts.keys()).map((f) => sendText(f)));
}

function toggleConferido(i) {
  const item = audioItems[i];
  if (!item || item.pending) return;
  item.reviewed = !item.reviewed;
  renderTag(item);
  updateAllCheck();
  const reviewed = item.reviewed;
  // The mark of a file whose first text is still waiting would be ignored:
  // the text goes first.
  const before = waitingTexts.has(item.file) ? sendText(item.file) : Promise.resolve();
  before.then(() => sendMark(item.file, reviewed));
}

// ---- moving and playing ----

function navTo(i, focusText) {
  if (i < 0 || i >= audioItems.length) return;
  current = i;
  const now = performance.now();
  const rapid = now - lastMove < RAPID_MOVE_MS;
  lastMove = now;
  const item = audioItems[i];
  item.row.scrollIntoView({ block: 'center', behavior: rapid ? 'auto' : 'smooth' });
  prefetchAround(i);
  if (focusText) focusDeg(item);
  schedulePlay(item.file, item.row);
}

function playIndex(i) { navTo(i, false); }

function focusDeg(item) {
  const box = item.box;
  box.focus({ preventScroll: true });
  if (box.classList.contains('placeholder')) box.select();
  else box.setSelectionRange(box.value.length, box.value.length);
}

function schedulePlay(file, row) {
  pendingPlay = { file, row };
  if (playTimer) return;
  playTimer = setTimeout(() => {
    playTimer = null;
    const p = pendingPlay;
    pendingPlay = null;
    if (p) playFile(p.file, p.row);
  }, PLAY_COALESCE_MS);
}

function keepPitch() {
  player.preservesPitch = true;
  if ('webkitPreservesPitch' in player) player.webkitPreservesPitch = true;
}

async function playFile(file, row) {
  const seq = ++playSeq;
  for (const it of audioItems) it.row.classList.remove('tocando');
  row.classList.add('tocando');
  const linha = $('tocando');
  linha.textContent = 'Reproduzindo: ';
  const b = document.createElement('b');
  b.textContent = file;
  linha.append(b);
  try {
    if (file !== loadedFile) {
      const src = typeof enderecoMidia === 'function' ? enderecoMidia(file) : await fetchAudio(file);
      if (seq !== playSeq) return;
      if (!src) throw new Error('sem endereço');
      player.src = src;
      loadedFile = file;
    } else {
      player.currentTime = 0;
    }
    keepPitch();
    await player.play();
  } catch (e) {
    if (seq !== playSeq || (e && e.name === 'AbortError')) return;
    linha.textContent = 'Falha ao tocar o áudio.';
  }
}

function prefetchAround(i) {
  const n = audioItems.length;
  const order = [i];
  for (let d = 1; d <= PREFETCH; d++) {
    if (i + d < n) order.push(i + d);
    if (i - d >= 0) order.push(i - d);
  }
  const files = order.map((k) => audioItems[k].file);
  if (typeof enderecoMidia === 'function') {
    clearTimeout(prewarmTimer);
    prewarmTimer = setTimeout(() => { comando('prewarm_audio', { filenames: files }).catch(() => {}); }, PREWARM_DELAY_MS);
    return;
  }
  const keep = new Set(files);
  for (const f of Array.from(dataUrls.keys())) {
    if (!keep.has(f) && f !== loadedFile) dataUrls.delete(f);
  }
  (async () => { for (const f of files) await fetchAudio(f); })();
}

function fetchAudio(file) {
  if (!file) return Promise.resolve(null);
  if (dataUrls.has(file)) return Promise.resolve(dataUrls.get(file));
  const request = comando('audio_data_url', { filename: file }).then((url) => {
    dataUrls.set(file, url);
    return url;
  }, () => { dataUrls.delete(file); return null; });
  dataUrls.set(file, request);
  return request;
}

// ---- transport ----

function fmtTempo(s) {
  const t = Math.max(0, Math.floor(Number.isFinite(s) ? s : 0));
  return String(Math.floor(t / 60)).padStart(2, '0') + ':' + String(t % 60).padStart(2, '0');
}

function duracao() { return Number.isFinite(player.duration) ? player.duration : 0; }

function atualizarTempo() {
  const d = duracao();
  $('scrub-fill').style.width = (d > 0 ? (player.currentTime / d) * 100 : 0).toFixed(1) + '%';
  $('t-atual').textContent = fmtTempo(player.currentTime);
  $('t-total').textContent = fmtTempo(d);
}

function anterior() { navTo(current <= 0 ? 0 : current - 1, true); }
function proximo() { navTo(current < 0 ? 0 : Math.min(audioItems.length - 1, current + 1), true); }
function retroceder() { player.currentTime = Math.max(0, player.currentTime - SEEK_STEP_S); }
function avancar() { player.currentTime = Math.min(duracao(), player.currentTime + SEEK_STEP_S); }

function playPause() {
  if (!player.paused) { player.pause(); return; }
  if (current >= 0 && loadedFile !== null) {
    keepPitch();
    player.play().catch(() => {});
  } else if (current >= 0) {
    playIndex(current);
  } else {
    playIndex(0);
  }
}

function applySpeed() {
  const v = Number($('velocidade').value);
  player.playbackRate = v;
  keepPitch();
  $('velocidade-valor').textContent = v.toFixed(2).replace('.', ',') + '×';
}

function moverControle(id, passo, min, max) {
  const s = $(id);
  const v = Math.min(max, Math.max(min, Math.round((Number(s.value) + passo) * 100) / 100));
  s.value = v.toFixed(2);
}

const TECLAS = {
  F1: anterior,
  F2: retroceder,
  F3: playPause,
  F4: avancar,
  F5: proximo,
  F7: () => toggleConferido(current >= 0 ? current : 0),
  F9: () => { moverControle('velocidade', -0.05, 0.5, 1.5); applySpeed(); },
  F10: () => { moverControle('velocidade', 0.05, 0.5, 1.5); applySpeed(); },
  F11: () => { moverControle('volume', -0.1, 0, 1); player.volume = Number($('volume').value); },
  F12: () => { moverControle('volume', 0.1, 0, 1); player.volume = Number($('volume').value); },
};

function applyFontSetting() {
  return comando('get_settings').then((s) => {
    const px = Number(s && s.fonte_conferencia_px);
    if (Number.isFinite(px) && px >= 10 && px <= 24) document.documentElement.style.setProperty('--conf-font', px + 'px');
  }, () => {});
}

function ligar() {
  document.addEventListener('keydown', (ev) => {
    const f = TECLAS[ev.key];
    if (!f || ev.ctrlKey || ev.altKey || ev.metaKey) return;
    ev.preventDefault();
    f();
  });
  // Ctrl+S and Ctrl+B save the project: the waiting texts go first, and the
  // save waits for their answers.
  document.addEventListener('lavrato:antes-de-salvar', (ev) => {
    if (ev.detail && Array.isArray(ev.detail.esperar)) ev.detail.esperar.push(sendWaitingTexts());
  });
  $('concluir').addEventListener('click', (ev) => {
    ev.preventDefault();
    sendWaitingTexts().then(() => { location.href = 'index.html'; });
  });
  // Any other way out of the page still sends what is waiting.
  window.addEventListener('pagehide', () => { sendWaitingTexts(); });
  $('btn-anterior').addEventListener('click', anterior);
  $('btn-retroceder').addEventListener('click', retroceder);
  $('btn-play').addEventListener('click', playPause);
  $('btn-avancar').addEventListener('click', avancar);
  $('btn-proximo').addEventListener('click', proximo);
  $('velocidade').addEventListener('input', applySpeed);
  $('volume').addEventListener('input', () => { player.volume = Number($('volume').value); });
  $('scrub').addEventListener('click', (ev) => {
    const d = duracao();
    if (d <= 0) return;
    const r = $('scrub').getBoundingClientRect();
    player.currentTime = ((ev.clientX - r.left) / r.width) * d;
  });
  player.addEventListener('timeupdate', atualizarTempo);
  player.addEventListener('durationchange', atualizarTempo);
  player.addEventListener('loadedmetadata', () => { keepPitch(); atualizarTempo(); });
  player.addEventListener('play', () => { $('btn-play').dataset.estado = 'tocando'; keepPitch(); });
  player.addEventListener('pause', () => { $('btn-play').dataset.estado = 'pausado'; });
}

function carregar() {
  applyFontSetting();
  comando('preview_conferencia').then((rows) => {
    const doc = $('documento');
    doc.textContent = '';
    audioItems = [];
    current = -1;
    loadedFile = null;
    dataUrls = new Map();
    const list = Array.isArray(rows) ? rows : [];
    if (list.length === 0) {
      doc.textContent = 'Sem mensagens no período selecionado.';
      updateAllCheck();
      return;
    }
    const frag = document.createDocumentFragment();
    for (const r of list) frag.append(rowFor(r || {}));
    doc.append(frag);
    updateAllCheck();
    if (audioItems.length > 0) prefetchAround(0);
  }, (e) => {
    $('documento').textContent = 'Não foi possível carregar a conversa: ' + e;
  });
}

ligar();
carregar();
