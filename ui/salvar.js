// Saving the working state as a project: Ctrl+S or Ctrl+B anywhere on the
// page, and the disk button where the page has one. A save writes over the
// current project when the backend knows one and asks for a file otherwise.
(function () {
  'use strict';
  const shell = window.lavrato || null;
  // Through the page's own command call where it has one, so that the page
  // sees every call made on it.
  function chamar(nome, args) {
    if (typeof window.comando === 'function') return window.comando(nome, args);
    return shell ? shell.comando(nome, args) : Promise.reject('shell indisponível');
  }
  let salvando = false;

  function tema(nome, reserva) {
    const v = getComputedStyle(document.documentElement).getPropertyValue(nome).trim();
    return v || reserva;
  }

  function estiloSpinner() {
    if (document.getElementById('salvar-spin-css')) return;
    const st = document.createElement('style');
    st.id = 'salvar-spin-css';
    // The page's own style element carries the nonce the policy admits.
    const comNonce = document.querySelector('style[nonce]');
    if (comNonce && comNonce.nonce) st.nonce = comNonce.nonce;
    st.textContent =
      '#salvar-overlay{position:fixed;inset:0;z-index:99999;display:flex;align-items:center;justify-content:center;' +
      'background:rgba(0,0,0,.55)}' +
      '#salvar-overlay .salvar-caixa{display:flex;align-items:center;gap:14px;padding:18px 24px;border-radius:10px;' +
      'border:1px solid var(--salvar-borda);background:var(--salvar-fundo);color:var(--salvar-texto);font-size:15px}' +
      '#salvar-overlay .salvar-anel{width:28px;height:28px;border-radius:50%;border:4px solid var(--salvar-borda);' +
      'border-top-color:var(--salvar-destaque);animation:salvar-giro .8s linear infinite}' +
      '@keyframes salvar-giro{to{transform:rotate(360deg)}}';
    document.head.appendChild(st);
  }

  function mostrarCamada() {
    if (document.getElementById('salvar-overlay')) return;
    estiloSpinner();
    const camada = document.createElement('div');
    camada.id = 'salvar-overlay';
    camada.style.setProperty('--salvar-fundo', tema('--surface', '#1c2027'));
    camada.style.setProperty('--salvar-borda', tema('--border', '#2e3540'));
    camada.style.setProperty('--salvar-destaque', tema('--accent', '#4c8dff'));
    camada.style.setProperty('--salvar-texto', tema('--text', '#e6e9ee'));
    const caixa = document.createElement('div');
    caixa.className = 'salvar-caixa';
    const anel = document.createElement('div');
    anel.className = 'salvar-anel';
    const texto = document.createElement('span');
    texto.textContent = 'Salvando o projeto…';
    caixa.append(anel, texto);
    camada.append(caixa);
    document.body.appendChild(camada);
  }

  function tirarCamada() {
    const c = document.getElementById('salvar-overlay');
    if (c) c.remove();
  }

  // A page with work still on its way to the backend (a text typed a moment
  // ago) hands its promises over here; the save waits for their answers.
  function esperarPagina() {
    const detail = { esperar: [] };
    document.dispatchEvent(new CustomEvent('lavrato:antes-de-salvar', { detail }));
    return Promise.all(detail.esperar).catch(() => {});
  }

  async function salvarProjeto() {
    if (salvando) return;
    salvando = true;
    try {
      await esperarPagina();
      let caminho = await chamar('projeto_path').catch(() => null);
      if (!caminho) {
        if (!shell || !shell.dialogo) return;
        caminho = await shell.dialogo.salvar({
          titulo: 'Salvar projeto', nome_padrao: 'conferencia.lavrato',
          filtros: [{ nome: 'Projeto Lavrato', extensoes: ['lavrato', 'json'] }],
        }).catch(() => null);
        if (!caminho) return;
      }
      mostrarCamada();
      try {
        await chamar('salvar_projeto', { path: caminho });
        const disco = document.getElementById('btn-salvar-disc');
        if (disco) {
          disco.classList.add('ok');
          setTimeout(() => disco.classList.remove('ok'), 900);
        }
      } catch (e) {
        if (!String(e).includes('nada para salvar')) alert('Falha ao salvar:\n' + e);
      }
    } finally {
      tirarCamada();
      salvando = false;
    }
  }

  function ligarDisco() {
    const b = document.getElementById('btn-salvar-disc');
    if (!b || b.dataset.wired === '1') return;
    b.dataset.wired = '1';
    b.addEventListener('click', () => { salvarProjeto(); });
  }

  document.addEventListener('keydown', (ev) => {
    if (!(ev.ctrlKey || ev.metaKey) || ev.shiftKey || ev.altKey) return;
    const k = String(ev.key || '').toLowerCase();
    if (k !== 's' && k !== 'b') return;
    ev.preventDefault();
    salvarProjeto();
  });
  ligarDisco();
  window.addEventListener('load', ligarDisco);
  window.salvarProjeto = salvarProjeto;
})();
