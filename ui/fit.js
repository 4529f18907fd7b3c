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
