// The script put into every page before its own (the shell's page bridge).
// Packed with the pages; when the program starts, the names in capitals
// between double underscores are filled in from the bridge's constants
// (shell/include/shell/bridge.hpp) and the media address.
(() => {
  'use strict';
  const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__LAVRATO_CANAL__;
  if (!canal || window.lavrato) return;
  const enviar = (mensagem) => canal.postMessage(JSON.stringify(mensagem)).then((texto) => {
    const resposta = JSON.parse(texto);
    if (Object.prototype.hasOwnProperty.call(resposta, 'err')) throw resposta.err;
    return resposta.ok;
  });
  const ouvintes = new Map();
  const ouvir = (evento, funcao) => {
    if (!ouvintes.has(evento)) ouvintes.set(evento, new Set());
    ouvintes.get(evento).add(funcao);
    return () => { const s = ouvintes.get(evento); if (s) s.delete(funcao); };
  };
  const ouvirUmaVez = (evento, funcao) => {
    const parar = ouvir(evento, (e) => { parar(); funcao(e); });
    return parar;
  };
  Object.defineProperty(window, '__LAVRATO_ENTREGAR__', {
    value: (evento, carga) => {
      const s = ouvintes.get(evento);
      if (!s) return;
      let payload = null;
      try { payload = JSON.parse(carga); } catch (e) { return; }
      for (const f of Array.from(s)) {
        try { f({ event: evento, payload }); } catch (e) { console.error(e); }
      }
    },
    writable: false, enumerable: false, configurable: false,
  });
  const prefixoMidia = __LAVRATO_PREFIXO_MIDIA__;
  const api = {
    comando: (nome, args) => enviar({ op: 'comando', nome: String(nome), args: args || {} }),
    ouvir,
    dialogo: Object.freeze({
      abrir: (o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.abrir' })),
      salvar: (o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.salvar' })),
      perguntar: (mensagem, o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.perguntar', mensagem: String(mensagem) })),
      mensagem: (mensagem, o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.mensagem', mensagem: String(mensagem) })),
    }),
    janela: Object.freeze({
      encontrar: (rotulo) => enviar({ op: 'janela.encontrar', rotulo: String(rotulo) }),
      criar: (rotulo, o) => enviar(Object.assign({}, o || {}, { op: 'janela.criar', rotulo: String(rotulo) })),
      focar: (rotulo) => enviar({ op: 'janela.focar', rotulo: String(rotulo) }),
      aoFalharCriacao: (funcao) => ouvirUmaVez('__LAVRATO_JANELA_NAO_CRIADA__', funcao),
    }),
    enderecoMidia: (nome) => prefixoMidia + encodeURIComponent(String(nome)),
  };
  Object.defineProperty(window, 'lavrato', { value: Object.freeze(api), writable: false, configurable: false });
  window.alert = (texto) => {
    enviar({ op: 'dialogo.mensagem', mensagem: String(texto), titulo: document.title }).catch(() => {});
  };
  window.confirm = () => {
    enviar({ op: 'dialogo.confirmar' }).catch(() => {});
    return false;
  };
})();
