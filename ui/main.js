// The main page: import, summary, period, transcription, generation and
// projects. Every text that comes from an export or a command is put into
// the page as text, never as markup.
'use strict';

const shell = window.lavrato || null;
// Every command of the page goes through this one function.
function comando(nome, args) {
  return shell ? shell.comando(nome, args) : Promise.reject('shell indisponível');
}
const dialogo = shell ? shell.dialogo : null;

const $ = (id) => document.getElementById(id);

const ui = { running: false, paused: false, pausing: false };
let _forceCpu = false;
let resumoTimer = null;

const LOCK = ['btn-trocar', 'btn-conversas', 'btn-novo', 'btn-abrir', 'chk-tudo', 'date-from', 'date-to',
  'btn-preparar', 'btn-gerar', 'fmt', 'btn-config', 'btn-sobre'];

const BACKEND_UI = {
  cuda: { cls: 'badge-cuda', text: 'CUDA GPU', title: 'Aceleração NVIDIA (CUDA) em uso' },
  vulkan: { cls: 'badge-gpu', text: 'GPU', title: 'Aceleração GPU (Vulkan) em uso' },
  cpu: { cls: 'badge-cpu', text: 'CPU', title: 'Processamento em CPU' },
};

const JANELAS = {
  avulsos: { pagina: 'avulsos.html', titulo: 'Lavrato: Degravação de áudios avulsos', largura: 1040, altura: 720 },
  settings: { pagina: 'settings.html', titulo: 'Lavrato: Configurações', largura: 1000, altura: 760 },
  ajuda: { pagina: 'ajuda.html', titulo: 'Lavrato: Ajuda', largura: 1000, altura: 780 },
  terceiros: { pagina: 'terceiros.html', titulo: 'Lavrato: Licenças de terceiros', largura: 820, altura: 720 },
};
const PAUSANDO = 'Pausando… (terminando o áudio atual)';

// ---- frame ----

function abrirJanela(nome) {
  const j = Object.prototype.hasOwnProperty.call(JANELAS, nome) ? JANELAS[nome] : null;
  if (!j || !shell || !shell.janela) return;
  const rotulo = 'dlg-' + nome;
  shell.janela.encontrar(rotulo).catch(() => false).then((existe) => {
    if (existe) return shell.janela.focar(rotulo);
    return shell.janela.criar(rotulo, {
      pagina: j.pagina, titulo: j.titulo, largura: j.largura, altura: j.altura,
      largura_min: 680, altura_min: 560, centralizar: true, redimensionavel: true, pai: 'main',
    });
  }).catch((e) => console.error('janela:', e));
}

function fitWindow() {
  const body = document.body;
  const antes = body.style.minHeight;
  body.style.minHeight = 'auto';
  const rodape = document.querySelector('.app-footer');
  const fundo = (rodape ? rodape.getBoundingClientRect().bottom : body.scrollHeight) * escalaDasCaixas();
  body.style.minHeight = antes;
  comando('ajustar_altura', { altura: Math.ceil(fundo + 12) }).catch(() => {});
}

function showLoading(msg) { $('load-msg').textContent = msg; $('load-overlay').classList.remove('oculto'); }
function hideLoading() { $('load-overlay').classList.add('oculto'); }
const mostrar = (el, sim) => el.classList.toggle('oculto', !sim);

// ---- formatting ----

function fmtBr(d) {
  if (!d) return '—';
  const p = String(d).split('-');
  return p.length === 3 ? p[2] + '/' + p[1] + '/' + p[0] : String(d);
}

function fmtClock(s) {
  let t = Math.round(Number(s) || 0);
  if (t < 0) t = 0;
  const h = Math.floor(t / 3600), m = Math.floor((t % 3600) / 60), sec = t % 60;
  const dd = (n) => String(n).padStart(2, '0');
  return h > 0 ? h + ':' + dd(m) + ':' + dd(sec) : dd(m) + ':' + dd(sec);
}

function participantLabel(p) {
  if (p && p.phone && p.name) return p.phone + ' (' + p.name + ')';
  return p ? String(p.display || '') : '';
}

// ---- summary ----

function setModo(modo) {
  const b = $('btn-preparar');
  b.dataset.mode = modo;
  b.textContent = modo === 'conferir' ? 'Abrir conferência' : 'Preparar geração';
  $('btn-gerar').disabled = modo !== 'conferir';
}

function fillSummary(s) {
  $('stat-mensagens').textContent = String(s.messages);
  $('stat-audios').textContent = String(s.audios_a_degravar);
  $('stat-imagens').textContent = String(s.images);
  $('stat-documentos').textContent = String(s.documents);
  $('stat-manifesto').textContent = String(s.total_files);
  $('cap1-num').textContent = s.audios_a_degravar + ' degravações';
  $('cap2-num').textContent = s.images + ' figuras';
  $('cap3-num').textContent = s.total_files + ' arquivos';
  const linha = $('participants-line');
  linha.textContent = 'Participantes: ';
  const ps = Array.isArray(s.participants) ? s.participants : [];
  if (ps.length === 0) linha.append('—');
  ps.forEach((p, i) => {
    if (i > 0) linha.append(', ');
    const b = document.createElement('b');
    b.textContent = participantLabel(p);
    linha.append(b);
  });
  if (s.date_from && s.date_to) linha.append(' · Período: ' + fmtBr(s.date_from) + ' – ' + fmtBr(s.date_to));
}

// The path box: the path on its own bidirectional island, then `resto`.
function mostrarCaminho(path, resto) {
  const caixa = $('export-path');
  caixa.textContent = '';
  const ilha = document.createElement('span');
  ilha.className = 'ilha';
  ilha.textContent = path;
  caixa.append(ilha, resto || '');
}

function render(path, s) {
  mostrarCaminho(path);
  const chip = $('export-chip');
  chip.textContent = s.source || '';
  mostrar(chip, true);
  $('btn-trocar').textContent = 'Trocar…';
  const conversas = $('btn-conversas');
  if (s.needs_selection) {
    mostrarCaminho(path, '  ·  ' + s.thread_count + ' conversas');
    conversas.textContent = 'Selecionar conversa(s) (' + s.thread_count + ')…';
    mostrar(conversas, true);
    setModo('preparar');
    $('btn-preparar').disabled = true;
    $('btn-salvar').disabled = true;
    return;
  }
  mostrar(conversas, false);
  if (s.date_from && s.date_to) {
    for (const id of ['date-from', 'date-to']) {
      const el = $(id);
      el.min = s.date_from;
      el.max = s.date_to;
      el.dataset.full = id === 'date-from' ? s.date_from : s.date_to;
    }
    $('export-span').textContent = fmtBr(s.date_from) + ' – ' + fmtBr(s.date_to);
    $('chk-tudo').checked = true;
    applyTudo();
  }
  fillSummary(s);
  setModo('preparar');
  $('btn-preparar').disabled = false;
  $('btn-salvar').disabled = false;
}

// ---- period ----

function applyTudo() {
  const tudo = $('chk-tudo').checked;
  for (const id of ['date-from', 'date-to']) {
    const el = $(id);
    if (tudo) {
      if (el.dataset.full) el.value = el.dataset.full;
      el.disabled = true;
    } else {
      el.disabled = false;
    }
  }
  $('period-custom').classList.toggle('esmaecido', tudo);
}

function scheduleResumo() {
  if (resumoTimer !== null) clearTimeout(resumoTimer);
  resumoTimer = setTimeout(() => { resumoTimer = null; refreshResumo(); }, 200);
}

function refreshResumo() {
  const tudo = $('chk-tudo').checked;
  const from = tudo ? null : ($('date-from').value || null);
  const to = tudo ? null : ($('date-to').value || null);
  return comando('resumo_periodo', { from, to }).then(fillSummary, (e) => console.error('resumo_periodo:', e));
}

// ---- import and restore ----

function loadExport(path) {
  $('export-path').textContent = 'Analisando…';
  showLoading('Analisando a conversa…');
  return comando('analisar_export', { path }).then((s) => render(path, s), (e) => {
    $('export-path').textContent = 'Falha ao ler a exportação';
    alert('Não consegui ler a exportação:\n' + e);
  }).finally(hideLoading);
}

// `falta`: media of the period still wait for their transcription (a
// project saved before its job ended): the page comes back ready to prepare
// rather than to review.
function aplicarEstado(st, falta) {
  render(st.path, st.summary);
  if (st.from || st.to) {
    $('chk-tudo').checked = false;
    applyTudo();
    if (st.from) $('date-from').value = st.from;
    if (st.to) $('date-to').value = st.to;
    refreshResumo();
  }
  if (st.degravado && !falta) setModo('conferir');
}

// Whether a media file of the period that a job would take has no
// transcript yet; videos count only while their sound is transcribed.
function faltaDegravar() {
  return Promise.all([comando('preview_conferencia'), comando('get_settings').catch(() => null)]).then(([rows, cfg]) => {
    const video = !cfg || cfg.degravar_video !== false;
    return (Array.isArray(rows) ? rows : []).some((r) => r && r.kind === 'audio' && r.pendente === true &&
      (video || String(r.media_kind).toLowerCase() !== 'vídeo'));
  }, () => false);
}

function escolherPasta() {
  fecharMenu();
  if (!dialogo) return;
  dialogo.abrir({ titulo: 'Selecionar pasta exportada', pasta: true }).then((p) => { if (p) loadExport(p); });
}

function escolherArquivo() {
  fecharMenu();
  if (!dialogo) return;
  dialogo.abrir({ titulo: 'Selecionar arquivo', filtros: [{ nome: 'Exportação (.zip / .json / .txt)', extensoes: ['zip', 'json', 'txt'] }] })
    .then((p) => { if (p) loadExport(p); });
}

function fecharMenu() { mostrar($('trocar-menu'), false); }

// ---- transcription ----

// While a job runs the locked controls are dimmed, and out of reach of the
// pointer and of the keyboard alike: out of the tab order, inert to Enter
// and Space, with the label that would click them.
function travar(sim) {
  for (const id of LOCK) {
    const el = $(id);
    el.classList.toggle('travado', sim);
    (el.closest('label') || el).inert = sim;
  }
}

function formaIdle() {
  mostrar($('mode-progress'), false);
  mostrar($('mode-idle'), true);
  travar(false);
}

function startProcessing() {
  if (ui.running) return;
  fecharMenu();
  mostrar($('mode-idle'), false);
  mostrar($('mode-progress'), true);
  travar(true);
  const fill = $('prog-fill');
  fill.style.width = '0%';
  fill.classList.remove('pausado');
  $('btn-pausar').textContent = 'Pausar';
  $('prog-item').textContent = 'Preparando…';
  $('prog-time').textContent = '—';
  $('btn-salvar').disabled = true;
  ui.running = true;
  ui.paused = false;
  ui.pausing = false;
  comando('preparar').catch((e) => {
    ui.running = false;
    formaIdle();
    alert('Não foi possível iniciar a degravação:\n' + e);
  });
}

function setProgress(index, total, filePct, elapsed) {
  const frac = total > 0 ? (index + filePct / 100) / total : 0;
  $('prog-fill').style.width = (frac * 100).toFixed(1) + '%';
  $('prog-item').textContent = 'Transcrevendo ' + (index + 1) + ' de ' + total + '…';
  const eta = elapsed > 0 && frac > 0 ? elapsed * (1 - frac) / frac : 0;
  $('prog-time').textContent = 'decorrido ' + fmtClock(elapsed) + ' · restante ~' + fmtClock(eta);
}

function clicarPausar() {
  if (!ui.running) return;
  if (ui.paused) {
    comando('continuar').catch((e) => alert(String(e)));
    return;
  }
  if (ui.pausing) return;
  ui.pausing = true;
  $('prog-item').textContent = PAUSANDO;
  comando('pausar').catch((e) => alert(String(e)));
}

function ouvirJob() {
  if (!shell) return;
  const ouvir = (nome, f) => { try { shell.ouvir(nome, (e) => f((e && e.payload) || {})); } catch (e) { /* ignored */ } };
  ouvir('degravacao://progress', (p) => {
    if (ui.paused) return;
    setProgress(Number(p.index) || 0, Number(p.total) || 0, Number(p.file_pct) || 0, Number(p.elapsed) || 0);
    if (ui.pausing) $('prog-item').textContent = PAUSANDO;
  });
  ouvir('degravacao://item', (p) => {
    if (ui.paused) return;
    const total = Number(p.total) || 0;
    setProgress(Math.min(Number(p.done) || 0, total - 1), total, 0, Number(p.elapsed) || 0);
  });
  ouvir('degravacao://gpu-fallback', () => mostrar($('vram-overlay'), true));
  ouvir('degravacao://paused', (p) => {
    ui.paused = true;
    ui.pausing = false;
    $('prog-fill').classList.add('pausado');
    $('btn-pausar').textContent = 'Continuar';
    $('prog-item').textContent = 'Pausado em ' + p.done + ' de ' + p.total + ' · progresso guardado';
    $('prog-time').textContent = 'salve o projeto para continuar depois';
    $('btn-salvar').disabled = false;
  });
  ouvir('degravacao://resumed', () => {
    ui.paused = false;
    $('prog-fill').classList.remove('pausado');
    $('btn-pausar').textContent = 'Pausar';
    $('btn-salvar').disabled = true;
  });
  ouvir('degravacao://done', () => {
    ui.running = ui.paused = ui.pausing = false;
    $('prog-fill').classList.remove('pausado');
    $('prog-fill').style.width = '100%';
    $('prog-item').textContent = 'Degravação concluída';
    $('prog-time').textContent = '';
    setTimeout(() => {
      formaIdle();
      setModo('conferir');
      $('btn-preparar').disabled = false;
      $('btn-salvar').disabled = false;
    }, 1100);
  });
  ouvir('degravacao://erro', (p) => {
    ui.running = ui.paused = ui.pausing = false;
    formaIdle();
    // A pause had enabled it; it waits for the next import, restore or
    // completion.
    $('btn-salvar').disabled = true;
    alert('Erro na degravação:\n' + p.message);
  });
  // Each drop comes under both of the shell's names with one number: one import.
  let soltura;
  const soltar = (p) => {
    if (p.id !== undefined && p.id === soltura) return;
    soltura = p.id;
    const paths = Array.isArray(p.paths) ? p.paths : [];
    if (paths.length > 0) loadExport(String(paths[0]));
  };
  ouvir('lavrato://soltar-arquivos', soltar);
  ouvir('lavrato://arquivos-soltos', soltar);
}

// ---- generation ----

async function gerar() {
  const botao = $('btn-gerar');
  if (botao.disabled || $('btn-preparar').dataset.mode !== 'conferir') return;
  const cfg = await comando('get_settings').catch(() => null);
  if (cfg && cfg.avisar_pendencia_conferencia) {
    const n = await comando('conferencia_pendente').catch(() => 0);
    if (n > 0 && dialogo) {
      const sim = await dialogo.perguntar('Há ' + n + ' áudio(s) não marcado(s) como conferido(s). Gerar mesmo assim?',
        { titulo: 'Conferência pendente', tipo: 'warning' }).catch(() => true);
      if (!sim) return;
    }
  }
  if (!dialogo) return;
  const pasta = await dialogo.abrir({ titulo: 'Pasta para salvar a minuta', pasta: true }).catch(() => null);
  if (!pasta) return;
  const formato = $('fmt').value;
  const rotulo = botao.textContent;
  botao.disabled = true;
  botao.textContent = 'Gerando…';
  showLoading('Gerando a minuta…');
  try {
    const caminho = await comando('gerar', { formato, pasta });
    const depois = await comando('get_settings').catch(() => null);
    if (!depois || depois.abrir_apos_gerar === false) alert('Minuta gerada em:\n' + caminho);
  } catch (e) {
    alert('Falha ao gerar:\n' + e);
  } finally {
    hideLoading();
    botao.textContent = rotulo;
    botao.disabled = false;
  }
}

// ---- projects ----

const FILTRO_PROJETO = [{ nome: 'Projeto Lavrato', extensoes: ['lavrato', 'json'] }];

function novoProjeto() {
  comando('novo_projeto').catch(() => {}).then(() => location.reload());
}

function abrirProjeto() {
  if (!dialogo) return;
  dialogo.abrir({ titulo: 'Abrir projeto', filtros: FILTRO_PROJETO }).then((p) => {
    if (!p) return;
    showLoading('Abrindo o projeto…');
    return comando('abrir_projeto', { path: p })
      .then((st) => (st.degravado ? faltaDegravar() : Promise.resolve(false)).then((falta) => aplicarEstado(st, falta)),
        (e) => alert('Falha ao abrir o projeto:\n' + e))
      .finally(hideLoading);
  });
}

function salvarComo() {
  if ($('btn-salvar').disabled || !dialogo) return;
  dialogo.salvar({ titulo: 'Salvar projeto', nome_padrao: 'conferencia.lavrato', filtros: FILTRO_PROJETO }).then((p) => {
    if (!p) return;
    showLoading('Salvando o projeto…');
    return comando('salvar_projeto', { path: p }).then(() => alert('Projeto salvo.'), (e) => alert('Falha ao salvar:\n' + e))
      .finally(hideLoading);
  });
}

// ---- backend badge ----

function refreshBadge() {
  return comando('active_backend').catch(() => 'cpu').then((nome) => {
    const b = $('backend-badge');
    const row = _forceCpu
      ? { cls: 'badge-cpu', text: 'CPU (travado)', title: 'Travado em CPU para depuração (F9 para voltar)' }
      : (BACKEND_UI[nome] || BACKEND_UI.cpu);
    b.className = 'badge ' + row.cls;
    b.textContent = row.text;
    b.title = row.title;
  });
}

function toggleForceCpu() {
  _forceCpu = !_forceCpu;
  comando('set_force_cpu', { on: _forceCpu }).catch(() => {}).then(refreshBadge);
}

// ---- splash ----

function abrirSobre() { mostrar($('sobre-overlay'), true); }
function fecharSobre() { mostrar($('sobre-overlay'), false); }

// ---- wiring ----

function ligar() {
  $('btn-trocar').addEventListener('click', (ev) => { ev.stopPropagation(); $('trocar-menu').classList.toggle('oculto'); });
  document.addEventListener('click', (ev) => { if (!$('trocar-menu').contains(ev.target)) fecharMenu(); });
  $('pick-pasta').addEventListener('click', escolherPasta);
  $('pick-zip').addEventListener('click', escolherArquivo);
  $('btn-conversas').addEventListener('click', () => { location.href = 'conversas.html'; });
  $('chk-tudo').addEventListener('change', () => { applyTudo(); scheduleResumo(); });
  $('date-from').addEventListener('change', scheduleResumo);
  $('date-to').addEventListener('change', scheduleResumo);
  $('btn-preparar').addEventListener('click', () => {
    if ($('btn-preparar').dataset.mode === 'conferir') location.href = 'conferidor.html';
    else if (!$('btn-preparar').disabled) startProcessing();
  });
  $('btn-pausar').addEventListener('click', clicarPausar);
  $('btn-gerar').addEventListener('click', gerar);
  $('btn-novo').addEventListener('click', novoProjeto);
  $('btn-abrir').addEventListener('click', abrirProjeto);
  $('btn-salvar').addEventListener('click', salvarComo);
  $('btn-avulsos').addEventListener('click', () => abrirJanela('avulsos'));
  $('btn-config').addEventListener('click', () => abrirJanela('settings'));
  $('btn-sobre').addEventListener('click', abrirSobre);
  $('sobre-ok').addEventListener('click', fecharSobre);
  $('sobre-x').addEventListener('click', fecharSobre);
  $('sobre-overlay').addEventListener('click', (ev) => { if (ev.target === $('sobre-overlay')) fecharSobre(); });
  $('sobre-ajuda').addEventListener('click', () => { fecharSobre(); abrirJanela('ajuda'); });
  $('sobre-terceiros').addEventListener('click', (ev) => { ev.preventDefault(); fecharSobre(); abrirJanela('terceiros'); });
  $('vram-ok').addEventListener('click', () => mostrar($('vram-overlay'), false));
  $('vram-overlay').addEventListener('click', (ev) => { if (ev.target === $('vram-overlay')) mostrar($('vram-overlay'), false); });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && !$('sobre-overlay').classList.contains('oculto')) fecharSobre();
    if (ev.key === 'F9') { ev.preventDefault(); toggleForceCpu(); }
  });
  ouvirJob();
}

function carregar() {
  comando('estado').then((st) => { if (st) aplicarEstado(st); }, (e) => console.error('estado:', e))
    .then(() => comando('get_settings').then((cfg) => {
      const fmt = $('fmt');
      if (cfg && cfg.formato_padrao && Array.from(fmt.options).some((o) => o.value === cfg.formato_padrao))
        fmt.value = cfg.formato_padrao;
    }, () => {}))
    .then(() => setTimeout(fitWindow, 30));
  comando('app_info').then((i) => {
    $('sobre-versao').textContent = i.build && i.build !== 'dev' ? i.version + ' · ' + i.build : String(i.version);
  }, () => { $('sobre-versao').textContent = '—'; });
  comando('get_force_cpu').then((v) => { _forceCpu = v === true; }, () => { _forceCpu = false; })
    .then(() => depoisDaPrimeiraPintura(refreshBadge));
}

// The badge asks for the devices only once the page is on the screen: the
// detection loads the GPU backends and every installed driver, which the
// first paint does not need.
function depoisDaPrimeiraPintura(fn) {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

ligar();
carregar();
