// The loose-audio window: a view of the backend's loose-file queue. It sends
// commands, redraws from the state they answer and follows the "avulsos://"
// events; the queue and its worker live on when the window closes.
(() => {
  'use strict';
  const shell = window.lavrato || null;
  const comando = (nome, args) => (shell ? shell.comando(nome, args) : Promise.reject('shell indisponível'));
  const dialogo = shell ? shell.dialogo : null;
  const $ = (id) => document.getElementById(id);

  const AUDIO_EXTS = ['mp3', 'wav', 'm4a', 'ogg', 'oga', 'opus', 'flac', 'aac', 'mp4', 'mov', 'm4v'];
  const LANG_LABELS = { pt: 'português', auto: 'detecção automática', es: 'espanhol', en: 'inglês' };
  const COPY_MS = 2500;

  const ICON_WAVE = 'M3 10h2v4H3zM7 7h2v10H7zM11 4h2v16h-2zM15 8h2v8h-2zM19 10h2v4h-2z';
  const ICON_COPY = 'M8 3h11v13h-2V5H8zM4 7h11v14H4zm2 2v10h7V9z';
  const ICON_CHECK = 'M9 16.2L4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z';

  let items = [];
  let running = false;
  let cancelling = false;
  const vista = { id: null, nome: '', texto: '', hash: '' };

  const toast = (texto) => alert(String(texto));
  const langLabel = (code) => (Object.prototype.hasOwnProperty.call(LANG_LABELS, code) ? LANG_LABELS[code] : String(code));
  const mmss = (secs) => {
    const total = Math.round(Number(secs) || 0);
    return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
  };
  const errorText = (e, fallback) => (typeof e === 'string' && e ? e : fallback);

  function icone(d) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
    return svg;
  }

  function el(tag, classe, texto) {
    const e = document.createElement(tag);
    if (classe) e.className = classe;
    if (texto !== undefined) e.textContent = String(texto);
    return e;
  }

  // ---- state and drawing ----

  function applyEstado(st) {
    if (!st || !Array.isArray(st.items)) return;
    items = st.items;
    running = !!st.running;
    if (!running) cancelling = false;
    render();
  }

  function recarregar() {
    return comando('avulsos_estado').then(applyEstado, () => {});
  }

  function detalhe(it) {
    if (it.status === 'erro') return it.erro ? String(it.erro) : 'falha ao degravar';
    const partes = [];
    if (Number(it.secs) > 0) partes.push(mmss(it.secs));
    partes.push(it.lang ? String(it.lang) : langLabel($('idioma').value));
    return partes.join(' · ');
  }

  function botaoRemover(it, dica) {
    const b = el('button', 'remover', '×');
    b.title = dica;
    b.addEventListener('click', () => {
      comando('avulsos_remover', { id: it.id }).then(applyEstado, () => {});
    });
    return b;
  }

  function direita(it) {
    const d = el('div', 'item-direita');
    if (it.status === 'degravando') {
      const prog = el('div', 'item-progresso');
      const barra = el('div', 'barra');
      const fill = el('div', 'barra-fill');
      fill.style.width = (Number(it.pct) || 0) + '%';
      barra.appendChild(fill);
      prog.appendChild(barra);
      prog.appendChild(el('div', 'item-progresso-rotulo', 'degravando · ' + (Number(it.pct) || 0) + '%'));
      d.appendChild(prog);
      d.appendChild(botaoRemover(it, 'Cancelar transcrição'));
    } else if (it.status === 'fila') {
      d.appendChild(el('span', 'chip-estado', 'na fila'));
      d.appendChild(botaoRemover(it, 'Tirar da fila'));
    } else if (it.status === 'pronto') {
      d.appendChild(el('span', 'chip-estado pronto', 'pronto'));
      const ver = el('button', 'link', 'Ver texto');
      ver.addEventListener('click', () => verTexto(it.id));
      d.appendChild(ver);
      d.appendChild(botaoRemover(it, 'Remover'));
    } else if (it.status === 'erro') {
      const chip = el('span', 'chip-estado erro', 'erro');
      chip.title = it.erro ? String(it.erro) : 'falha ao degravar';
      d.appendChild(chip);
      d.appendChild(botaoRemover(it, 'Remover'));
    } else {
      const b = el('button', 'pequeno', 'Degravar');
      b.addEventListener('click', () => degravar([it.id]));
      d.appendChild(b);
      d.appendChild(botaoRemover(it, 'Remover'));
    }
    return d;
  }

  function linha(it) {
    const row = el('div', 'item');
    row.dataset.id = String(it.id);
    row.dataset.status = String(it.status);
    const ic = icone(ICON_WAVE);
    ic.setAttribute('class', 'item-icone');
    row.appendChild(ic);
    const textos = el('div', 'item-textos');
    const nome = el('div', 'item-nome ilha', it.nome);
    nome.title = String(it.nome);
    textos.appendChild(nome);
    textos.appendChild(el('div', 'item-detalhe' + (it.status === 'erro' ? ' erro' : ''), detalhe(it)));
    row.appendChild(textos);
    row.appendChild(direita(it));
    return row;
  }

  function render() {
    const lista = $('lista');
    lista.replaceChildren();
    if (items.length === 0) {
      const vazio = el('div', 'vazio');
      vazio.appendChild(el('div', '', 'Nenhum áudio na lista ainda.'));
      vazio.appendChild(el('div', '', 'Arraste ou clique acima para adicionar.'));
      lista.appendChild(vazio);
    } else {
      for (const it of items) lista.appendChild(linha(it));
    }
    const principal = $('principal');
    if (running) {
      principal.className = 'perigo';
      principal.textContent = cancelling ? 'Cancelando…' : 'Cancelar';
      principal.disabled = cancelling;
    } else {
      principal.className = 'secundario';
      principal.textContent = 'Degravar tudo';
      principal.disabled = !items.some((i) => i.status === 'ocioso');
    }
    $('exportar').disabled = !items.some((i) => i.status === 'pronto');
    $('idioma').disabled = running;
  }

  const itemById = (id) => items.find((i) => i.id === id);

  // ---- adding ----

  function extensao(p) {
    const s = String(p);
    const i = s.lastIndexOf('.');
    return i < 0 ? '' : s.slice(i + 1).toLowerCase();
  }

  function adicionar(paths) {
    const lista = (Array.isArray(paths) ? paths : [paths]).filter((p) => typeof p === 'string' && AUDIO_EXTS.includes(extensao(p)));
    if (lista.length === 0) return;
    comando('avulsos_adicionar', { paths: lista }).then(applyEstado, () => toast('Falha ao adicionar os arquivos.'));
  }

  function escolher() {
    if (!dialogo) return;
    dialogo.abrir({
      titulo: 'Escolher áudios para degravar',
      filtros: [{ nome: 'Áudio e vídeo', extensoes: AUDIO_EXTS }],
    }).then((p) => {
      if (p) adicionar(p);
    }, () => {});
  }

  // ---- transcribing ----

  function degravar(ids) {
    if (!ids || ids.length === 0) return;
    cancelling = false;
    comando('avulsos_degravar', { ids, idioma: $('idioma').value })
      .then(() => recarregar(), (e) => toast(errorText(e, 'Não foi possível iniciar.')));
  }

  function degravarTudo() {
    degravar(items.filter((i) => i.status === 'ocioso').map((i) => i.id));
  }

  function cancelar() {
    cancelling = true;
    render();
    comando('avulsos_cancelar').catch(() => {});
  }

  function mensagemFinal(p) {
    const d = Number(p.done) || 0;
    const e = Number(p.erros) || 0;
    if (p.cancelled) return d > 0 ? 'Degravação interrompida — ' + d + ' degravado(s).' : 'Degravação cancelada.';
    if (d + e === 0) return '';
    if (e === 0) return 'Degravação concluída — ' + d + (d === 1 ? ' áudio.' : ' áudios.');
    if (d === 0) return 'Nenhum áudio foi degravado — ' + e + ' com erro.';
    return 'Degravados ' + d + '; ' + e + ' com erro.';
  }

  function aoProgresso(p) {
    const it = itemById(p.id);
    if (!it) return;
    it.status = 'degravando';
    it.pct = Number(p.pct) || 0;
    const row = $('lista').querySelector('.item[data-id="' + Number(p.id) + '"]');
    const fill = row && row.dataset.status === 'degravando' ? row.querySelector('.barra-fill') : null;
    if (!fill) return render();
    fill.style.width = it.pct + '%';
    row.querySelector('.item-progresso-rotulo').textContent = 'degravando · ' + it.pct + '%';
  }

  function aoItem(p) {
    const it = itemById(p.id);
    if (!it) return;
    it.status = String(p.status);
    if (it.status === 'pronto') it.secs = Number(p.secs) || 0;
    if (it.status === 'erro') it.erro = String(p.erro || '');
    if (it.status === 'ocioso') it.pct = 0;
    if (typeof p.lang === 'string') it.lang = p.lang;
    render();
  }

  function aoFim(p) {
    running = false;
    cancelling = false;
    recarregar();
    const m = mensagemFinal(p || {});
    if (m) toast(m);
  }

  function aoErro(p) {
    running = false;
    cancelling = false;
    render();
    // The worker put the queued files back to "ocioso": read them again.
    recarregar();
    toast(p && p.message ? String(p.message) : 'Erro ao carregar o modelo.');
  }

  // ---- export ----

  function exportar() {
    const formato = $('formato').value;
    const falha = (e) => toast(errorText(e, 'Falha na exportação.'));
    if (formato === 'clipboard') {
      copiarProntos();
      return;
    }
    if (!dialogo) return;
    if (formato === 'txt') {
      dialogo.abrir({ titulo: 'Pasta para salvar os .txt', pasta: true }).then((pasta) => {
        if (!pasta) return;
        return comando('avulsos_exportar', { formato: 'txt', destino: String(pasta) }).then(toast);
      }).catch(falha);
    } else if (formato === 'docx') {
      dialogo.salvar({ titulo: 'Salvar DOCX', nome_padrao: 'degravacoes.docx', filtros: [{ nome: 'Word', extensoes: ['docx'] }] })
        .then((caminho) => {
          if (!caminho) return;
          return comando('avulsos_exportar', { formato: 'docx', destino: String(caminho) }).then(toast);
        }).catch(falha);
    }
  }

  // ---- clipboard ----

  // The finished texts to the clipboard. The clipboard is asked at once,
  // inside the click, with the text still to come from the backend: asked
  // after the answer, it would refuse a page no longer handling a click.
  function copiarProntos() {
    const vazio = 'Nada degravado para copiar.';
    if (window.ClipboardItem && navigator.clipboard && navigator.clipboard.write) {
      let texto = null;
      const pedido = comando('avulsos_texto_prontos').then((t) => {
        texto = t ? String(t) : '';
        if (!texto) throw vazio;
        return new Blob([texto], { type: 'text/plain' });
      });
      navigator.clipboard.write([new ClipboardItem({ 'text/plain': pedido })])
        .then(() => toast('Degravações copiadas para a área de transferência.'),
          () => toast(texto === '' ? vazio : 'Falha ao copiar.'));
      return;
    }
    comando('avulsos_texto_prontos').then((texto) => {
      if (!texto) return toast(vazio);
      return copiar(String(texto)).then((ok) => {
        toast(ok ? 'Degravações copiadas para a área de transferência.' : 'Falha ao copiar.');
      });
    }).catch(() => toast('Falha ao copiar.'));
  }

  // Copies the text; true when the clipboard took it.
  function copiar(texto) {
    if (!texto) return Promise.resolve(false);
    const porComando = () => {
      const area = document.createElement('textarea');
      area.value = texto;
      area.setAttribute('readonly', '');
      area.className = 'fora-da-tela';
      document.body.appendChild(area);
      area.select();
      let ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      area.remove();
      return ok;
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(texto).then(() => true, () => porComando());
    }
    return Promise.resolve(porComando());
  }

  // Each copy control with its own timer.
  const timers = new Map();
  function marcarCopiado(botao, rotulo) {
    clearTimeout(timers.get(botao));
    desenharCopia(botao, rotulo, true);
    timers.set(botao, setTimeout(() => desenharCopia(botao, rotulo, false), COPY_MS));
  }
  function desenharCopia(botao, rotulo, feito) {
    botao.replaceChildren(icone(feito ? ICON_CHECK : ICON_COPY));
    botao.classList.toggle('copiado', feito);
    if (rotulo) botao.appendChild(el('span', '', feito ? 'Copiado' : rotulo));
  }
  function ligarCopia(id, valor, rotulo) {
    const botao = $(id);
    desenharCopia(botao, rotulo, false);
    botao.addEventListener('click', () => {
      const v = valor();
      if (!v) return;
      copiar(v).then((ok) => { if (ok) marcarCopiado(botao, rotulo); });
    });
  }

  // ---- text overlay ----

  function mostrarVista(sim) { $('ver-camada').classList.toggle('oculto', !sim); }

  function hashCurto(h) { return h.slice(0, 12) + '…' + h.slice(-8); }

  function verTexto(id) {
    const it = itemById(id);
    if (!it) return;
    vista.id = id;
    vista.nome = String(it.nome);
    vista.texto = '';
    vista.hash = '';
    $('ver-nome').textContent = vista.nome;
    $('ver-nome').title = vista.nome;
    $('ver-hash').textContent = 'calculando…';
    $('ver-hash').title = '';
    $('ver-texto').textContent = 'carregando…';
    mostrarVista(true);
    comando('avulso_ver', { id }).catch(() => ({})).then((r) => {
      if (vista.id !== id) return;
      r = r || {};
      vista.nome = r.nome ? String(r.nome) : String(it.nome);
      vista.texto = r.texto ? String(r.texto) : '';
      vista.hash = r.hash ? String(r.hash) : '';
      $('ver-nome').textContent = vista.nome;
      $('ver-nome').title = vista.nome;
      $('ver-texto').textContent = vista.texto || '(sem texto)';
      $('ver-hash').textContent = vista.hash ? hashCurto(vista.hash) : '—';
      $('ver-hash').title = vista.hash;
    });
  }

  function fecharVista() {
    vista.id = null;
    mostrarVista(false);
  }

  // ---- start ----

  function ouvir(nome, f) {
    if (!shell) return;
    try { shell.ouvir(nome, (e) => f((e && e.payload) || {})); } catch (e) { /* ignored */ }
  }

  ouvir('avulsos://progress', aoProgresso);
  ouvir('avulsos://item', aoItem);
  ouvir('avulsos://done', aoFim);
  ouvir('avulsos://erro', aoErro);
  ouvir('avulsos://gpu-fallback', () => toast('Memória de vídeo insuficiente — degravando pela CPU.'));
  // Each drop comes under both of the shell's names with one number: added once.
  let soltura;
  const soltar = (p) => {
    $('zona').classList.remove('arrastando');
    if (!Array.isArray(p) && p.id !== undefined && p.id === soltura) return;
    if (!Array.isArray(p)) soltura = p.id;
    adicionar(Array.isArray(p) ? p : Array.isArray(p.paths) ? p.paths : []);
  };
  ouvir('lavrato://soltar-arquivos', soltar);
  ouvir('lavrato://arquivos-soltos', soltar);

  // The highlight while something is dragged over the window; the paths
  // come with the shell's drop event.
  let arrastos = 0;
  window.addEventListener('dragenter', (ev) => { ev.preventDefault(); arrastos++; $('zona').classList.add('arrastando'); });
  window.addEventListener('dragover', (ev) => { ev.preventDefault(); $('zona').classList.add('arrastando'); });
  window.addEventListener('dragleave', () => { if (--arrastos <= 0) { arrastos = 0; $('zona').classList.remove('arrastando'); } });
  window.addEventListener('drop', (ev) => { ev.preventDefault(); arrastos = 0; $('zona').classList.remove('arrastando'); });

  $('zona').addEventListener('click', escolher);
  $('zona').addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); escolher(); } });
  $('principal').addEventListener('click', () => (running ? cancelar() : degravarTudo()));
  $('exportar').addEventListener('click', exportar);
  $('idioma').addEventListener('change', render);
  $('ver-x').addEventListener('click', fecharVista);
  $('ver-fechar').addEventListener('click', fecharVista);
  $('ver-camada').addEventListener('click', (ev) => { if (ev.target === $('ver-camada')) fecharVista(); });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && !$('ver-camada').classList.contains('oculto')) {
      ev.preventDefault();
      fecharVista();
    }
  });
  ligarCopia('copiar-nome', () => vista.nome);
  ligarCopia('copiar-hash', () => vista.hash);
  ligarCopia('copiar-texto', () => vista.texto, 'Copiar texto');

  render();
  recarregar();
})();
