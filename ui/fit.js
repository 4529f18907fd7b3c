// Shrinks the page on screens smaller than the window's reference size.
(function () {
  try {
    const DW = 1080, DH = 790, ZOOM_FLOOR = 0.6;
    let z = Math.min(1, (screen.availWidth - 16) / DW, (screen.availHeight - 40) / DH);
    if (z < 1) {
      z = Math.max(ZOOM_FLOOR, z);
      document.documentElement.style.zoom = String(z);
    }
  } catch (e) { /* left unzoomed */ }
})();

// Under that zoom the web view measures element boxes in unzoomed pixels,
// while pointer positions and the window are in the screen's: a box's
// measure times this factor is in the pointer's and the window's unit. It
// is read off the root element, whose width is the view's in both units,
// so it holds whichever way the view measures.
function escalaDasCaixas() {
  try {
    const raiz = document.documentElement;
    const largura = raiz.getBoundingClientRect().width;
    return largura > 0 && raiz.clientWidth > 0 ? raiz.clientWidth / largura : 1;
  } catch (e) {
    return 1;
  }
}
