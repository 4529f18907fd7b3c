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
// Rows per block of the list. A block's rows are made when it nears the view
// or a move reaches it and given back when it is far from both: opening the
// page styles and lays out one block, and moving the focus or the view works
// on the few blocks near it, however long the list.
const BLOCK_ROWS = 100;

// One item per audio row of the whole list, made at load; its `row`, `box`
// and `tag` exist while its block is made, and the item keeps what they
// show (text, pending, mark, failure) for the next time.
let audioItems = [];
// The audio items of each file name, and the item that shows the highlight.
let itemsByFile = new Map();
let itemTocando = null;
// The blocks of the list: element, rows ([review row, item or null]), made
// or not, within a screen of the view or not, height while not made
// (estimated, or measured when it was made).
let blocos = [];
let observador = null;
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

// A text of the export (author, message, title, file name) on the page: its
// own bidirectional island, so that its control characters never change how
// the texts beside it read.
function campo(cls, text) { return span(cls ? cls + ' ilha' : 'ilha', text); }

function renderTag(item) {
  const tag = item.tag;
  if (!tag) return;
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
function transcriptBox(item) {
  const wrap = document.createElement('div');
  wrap.className = 'degravacao';
  const box = document.createElement('textarea');
  box.rows = 1;
  box.spellcheck = false;
  if (item.pending) {
    box.value = PENDENTE;
    box.classList.add('placeholder');
  } else {
    box.value = item.texto;
  }
  wrap.dataset.valor = box.value + ' ';
  // The placeholder is no text of the clerk's: while it shows, the box is
  // selected whole on the focus and on every click (the click's own caret
  // would land inside it), and whatever is typed replaces it, wherever the
  // caret stood.
  const pendente = () => box.classList.contains('placeholder');
  box.addEventListener('mousedown', (ev) => {
    if (!pendente()) return;
    ev.preventDefault();
    box.focus({ preventScroll: true });
    box.select();
  });
  box.addEventListener('focus', () => { if (pendente()) box.select(); });
  let antes = null;
  box.addEventListener('beforeinput', () => { antes = pendente() ? [box.selectionStart, box.selectionEnd] : null; });
  box.addEventListener('input', () => {
    if (antes) {
      const [inicio, fim] = antes;
      antes = null;
      const digitado = box.value.slice(inicio, box.value.length - (PENDENTE.length - fim));
      if (digitado !== box.value) {
        box.value = digitado;
        box.setSelectionRange(digitado.length, digitado.length);
      }
    }
    wrap.dataset.valor = box.value + ' ';
    box.classList.remove('placeholder');
    item.texto = box.value;
    if (item.pending) { item.pending = false; renderTag(item); }
    scheduleSave(item.file, box.value);
  });
  wrap.append(box);
  item.box = box;
  item.boxWrap = wrap;
  return wrap;
}

// The item of an audio row, for the whole list at load.
function novoItem(r, bloco) {
  const item = {
    index: audioItems.length, file: r.filename == null ? '' : String(r.filename), bloco,
    reviewed: !!r.reviewed, pending: !!r.pendente, texto: r.degravacao == null ? '' : String(r.degravacao),
    falha: null, row: null, box: null, boxWrap: null, tag: null,
  };
  audioItems.push(item);
  if (!itemsByFile.has(item.file)) itemsByFile.set(item.file, []);
  itemsByFile.get(item.file).push(item);
  return item;
}

function rowFor(r, item) {
  const row = document.createElement('div');
  const kind = String(r.kind);
  if (kind === 'section') {
    row.className = 'linha secao';
    row.append(campo('', r.text == null ? '' : String(r.text)));
    return row;
  }
  row.className = 'linha ' + (kind === 'audio' || kind === 'system' || kind === 'media' ? kind : 'text');
  const hora = span('hora', r.time == null ? '' : String(r.time));
  if (item) {
    item.row = row;
    const topo = document.createElement('div');
    topo.className = 'topo';
    const play = document.createElement('button');
    play.className = 'tocar';
    play.title = 'Tocar';
    play.textContent = '▶';
    play.addEventListener('click', () => playIndex(item.index));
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
    item.tag.addEventListener('click', () => toggleConferido(item.index));
    topo.append(hora, play, campo('autor', autor(r)), rotulo, item.tag);
    row.append(topo, transcriptBox(item));
    renderTag(item);
    mostrarFalha(item);
    if (item === itemTocando) row.classList.add('tocando');
    return row;
  }
  const corpo = document.createElement('div');
  corpo.className = 'corpo';
  if (kind === 'system') {
    const s = span('sistema', '[sistema] ');
    s.append(campo('', r.text == null ? '' : String(r.text)));
    corpo.append(s);
  } else if (kind === 'media') {
    const label = r.media_kind == null ? '' : String(r.media_kind);
    corpo.append(campo('autor', autor(r)), ' ');
    if (r.filename) {
      const t = span('midia clicavel', '[' + label + ': ');
      t.append(campo('', String(r.filename)), ']');
      t.title = 'Abrir arquivo';
      t.addEventListener('click', () => abrirMidia(String(r.filename)));
      corpo.append(t);
    } else {
      corpo.append(span('midia', '[' + label + ' — não incluído]'));
    }
  } else {
    const a = autor(r);
    if (a) {
      const s = span('autor', '');
      s.append(campo('', a), ':');
      corpo.append(s);
    }
    corpo.append(' ', campo('texto', r.text == null ? '' : String(r.text)));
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
  for (const it of itemsByFile.get(file) || []) {
    it.falha = f ? 'Não salvo: ' + [f.texto, f.marca].filter(Boolean).join('\n') : null;
    mostrarFalha(it);
  }
}

function mostrarFalha(item) {
  if (!item.row) return;
  item.row.classList.toggle('nao-salvo', item.falha !== null);
  if (item.falha !== null) item.row.title = item.falha; else item.row.removeAttribute('title');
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
  for (const it of itemsByFile.get(file) || []) {
    it.texto = texto;
    if (it.box && it.box.value !== texto) {
      it.box.value = texto;
      it.boxWrap.dataset.valor = texto + ' ';
      it.box.classList.remove('placeholder');
    }
    if (it.pending) { it.pending = false; renderTag(it); }
  }
  const failedMark = failures.get(file) && failures.get(file).marca !== undefined;
  return comando('set_degravacao', { filename: file, texto }).then(() => {
    clearFailure(file, 'texto');
    // A mark the backend refused earlier is tried again with the text.
    if (failedMark) {
      const it = (itemsByFile.get(file) || [])[0];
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
  construir(item.bloco);
  // The play is asked first: its 40 ms window runs while the row is
  // scrolled to and the caret placed, not after.
  schedulePlay(item.file, item);
  item.row.scrollIntoView({ block: 'center', behavior: rapid ? 'auto' : 'smooth' });
  prefetchAround(i);
  if (focusText) focusDeg(item);
  recolher();
}

function playIndex(i) { navTo(i, false); }

function focusDeg(item) {
  const box = item.box;
  box.focus({ preventScroll: true });
  if (box.classList.contains('placeholder')) box.select();
  else box.setSelectionRange(box.value.length, box.value.length);
}

function schedulePlay(file, item) {
  pendingPlay = { file, item };
  if (playTimer) return;
  playTimer = setTimeout(() => {
    playTimer = null;
    const p = pendingPlay;
    pendingPlay = null;
    if (p) playFile(p.file, p.item);
  }, PLAY_COALESCE_MS);
}

function keepPitch() {
  player.preservesPitch = true;
  if ('webkitPreservesPitch' in player) player.webkitPreservesPitch = true;
}

async function playFile(file, item) {
  const seq = ++playSeq;
  if (itemTocando && itemTocando.row) itemTocando.row.classList.remove('tocando');
  itemTocando = item;
  if (item.row) item.row.classList.add('tocando');
  const linha = $('tocando');
  linha.textContent = 'Reproduzindo: ';
  const b = document.createElement('b');
  b.className = 'ilha';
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
    // The bar's box in the pointer's unit (the page may be zoomed).
    const k = escalaDasCaixas();
    const r = $('scrub').getBoundingClientRect();
    player.currentTime = ((ev.clientX - r.left * k) / (r.width * k)) * d;
  });
  player.addEventListener('timeupdate', atualizarTempo);
  player.addEventListener('durationchange', atualizarTempo);
  player.addEventListener('loadedmetadata', () => { keepPitch(); atualizarTempo(); });
  player.addEventListener('play', () => { $('btn-play').dataset.estado = 'tocando'; keepPitch(); });
  player.addEventListener('pause', () => { $('btn-play').dataset.estado = 'pausado'; });
}

// Makes the rows of block `b`, once.
function construir(b) {
  const bloco = blocos[b];
  if (!bloco || bloco.feito) return;
  bloco.feito = true;
  const frag = document.createDocumentFragment();
  for (const [r, item] of bloco.linhas) frag.append(rowFor(r, item));
  bloco.el.append(frag);
  bloco.el.style.height = '';
}

// Gives back the rows of block `b`, far from the view, unless they hold the
// current item or the focus; the block keeps the height it had.
function desfazer(b) {
  const bloco = blocos[b];
  if (!bloco || !bloco.feito) return;
  if ((current >= 0 && audioItems[current].bloco === b) || bloco.el.contains(document.activeElement)) return;
  bloco.altura = Math.round(bloco.el.getBoundingClientRect().height) || bloco.altura;
  bloco.medido = true;
  bloco.feito = false;
  for (const [, item] of bloco.linhas) {
    if (item) item.row = item.box = item.boxWrap = item.tag = null;
  }
  bloco.el.textContent = '';
  bloco.el.style.height = bloco.altura + 'px';
}

// The blocks far from the view that still hold their rows give them back.
function recolher() {
  blocos.forEach((bloco, b) => { if (bloco.feito && !bloco.perto) desfazer(b); });
}

// Blocks are made as they come within a screen of the view and given back
// as they leave it (or, when they held the current item or the focus then,
// at a later move).
function observar() {
  if (observador) observador.disconnect();
  observador = null;
  if (typeof IntersectionObserver !== 'function') {
    blocos.forEach((_, b) => construir(b));
    return;
  }
  observador = new IntersectionObserver((vistos) => {
    for (const v of vistos) {
      const b = Number(v.target.dataset.bloco);
      blocos[b].perto = v.isIntersecting;
      if (v.isIntersecting) construir(b); else desfazer(b);
    }
  }, { root: $('documento'), rootMargin: '100% 0px' });
  blocos.forEach((bloco, b) => {
    bloco.el.dataset.bloco = String(b);
    observador.observe(bloco.el);
  });
}

// The height of each block not yet made (later, the height its rows had):
// the number of its audio rows and of its other rows, times their heights,
// measured on the rows of the block `medido` when it has been drawn, else
// reckoned from the text size. Good estimates keep the scroll bar and the
// place of a far row right before their blocks are made.
function estimarAlturas(medido) {
  const linha = (parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--conf-font')) || 13) * 1.45;
  let alturaAudio = linha + 68;
  let alturaOutra = linha + 6;
  if (medido) {
    const soma = { audio: [0, 0], outra: [0, 0] };
    for (const row of medido.el.children) {
      const h = row.getBoundingClientRect().height;
      if (h === 0) return;  // not drawn
      const conta = soma[row.classList.contains('audio') ? 'audio' : 'outra'];
      conta[0] += h + 6;
      conta[1]++;
    }
    if (soma.audio[1]) alturaAudio = soma.audio[0] / soma.audio[1];
    if (soma.outra[1]) alturaOutra = soma.outra[0] / soma.outra[1];
  }
  for (const bloco of blocos) {
    if (bloco.feito || bloco.medido) continue;
    let altura = 0;
    for (const [, item] of bloco.linhas) altura += item ? alturaAudio : alturaOutra;
    bloco.altura = Math.round(altura);
    bloco.el.style.height = bloco.altura + 'px';
  }
}

function carregar() {
  applyFontSetting();
  comando('preview_conferencia').then((rows) => {
    const doc = $('documento');
    doc.textContent = '';
    audioItems = [];
    itemsByFile = new Map();
    itemTocando = null;
    blocos = [];
    current = -1;
    loadedFile = null;
    dataUrls = new Map();
    const list = Array.isArray(rows) ? rows : [];
    if (list.length === 0) {
      doc.textContent = 'Sem mensagens no período selecionado.';
      updateAllCheck();
      return;
    }
    // Every item at once; the rows of the first block now, the others'
    // as the view or a move comes near them.
    const frag = document.createDocumentFragment();
    list.forEach((r0, k) => {
      const r = r0 || {};
      if (k % BLOCK_ROWS === 0) {
        const el = document.createElement('div');
        el.className = 'bloco';
        frag.append(el);
        blocos.push({ el, linhas: [], feito: false, perto: false, altura: 0, medido: false });
      }
      const b = blocos.length - 1;
      blocos[b].linhas.push([r, String(r.kind) === 'audio' ? novoItem(r, b) : null]);
    });
    estimarAlturas(null);
    construir(0);
    doc.append(frag);
    observar();
    // Once the first block is drawn, its rows tell the heights better.
    const primeiro = blocos[0];
    requestAnimationFrame(() => setTimeout(() => { if (blocos[0] === primeiro) estimarAlturas(primeiro); }, 0));
    updateAllCheck();
    if (audioItems.length > 0) prefetchAround(0);
  }, (e) => {
    $('documento').textContent = 'Não foi possível carregar a conversa: ' + e;
  });
}

ligar();
carregar();
