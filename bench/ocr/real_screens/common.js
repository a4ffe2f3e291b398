// Shared by the pages of the real-screen bench: a seeded random source, busy
// backgrounds painted on a canvas (the same picture for the same seed), and
// fitting a line into its room by shrinking it, never by wrapping it: each
// drawn line must stay one line of the frame's truth.

function seededRandom(seed) {
  // mulberry32
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function langOf(font) {
  if (/ JP$/.test(font)) return 'ja';
  if (/ KR$/.test(font)) return 'ko';
  if (/ SC$/.test(font)) return 'zh-Hans';
  if (/ TC$/.test(font)) return 'zh-Hant';
  return 'en';
}

function hsl(h, s, l, a) {
  return `hsla(${h % 360}, ${s}%, ${l}%, ${a === undefined ? 1 : a})`;
}

function paintGradient(g, w, h, r) {
  const hue = r() * 360;
  const linear = g.createLinearGradient(0, 0, w * (0.5 + r()), h);
  for (let i = 0; i <= 4; i++) linear.addColorStop(i / 4, hsl(hue + i * (40 + r() * 60), 55 + r() * 30, 20 + r() * 60));
  g.fillStyle = linear;
  g.fillRect(0, 0, w, h);
  for (let i = 0; i < 6; i++) {
    const x = r() * w, y = r() * h, radius = (0.1 + r() * 0.4) * w;
    const glow = g.createRadialGradient(x, y, 0, x, y, radius);
    glow.addColorStop(0, hsl(hue + r() * 180, 80, 50 + r() * 40, 0.8));
    glow.addColorStop(1, hsl(hue, 80, 50, 0));
    g.fillStyle = glow;
    g.fillRect(0, 0, w, h);
  }
}

function paintNoise(g, w, h, r, alpha) {
  const image = g.getImageData(0, 0, w, h);
  const p = image.data;
  // Coarse blotches under fine grain, both strong.
  const cell = 6 + Math.floor(r() * 10);
  const columns = Math.ceil(w / cell) + 1;
  const coarse = [];
  for (let i = 0; i < columns * (Math.ceil(h / cell) + 1); i++) coarse.push([r() * 255, r() * 255, r() * 255]);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const c = coarse[Math.floor(y / cell) * columns + Math.floor(x / cell)];
      const grain = (r() - 0.5) * 160;
      const i = (y * w + x) * 4;
      for (let k = 0; k < 3; k++) {
        const v = Math.max(0, Math.min(255, c[k] + grain));
        p[i + k] = p[i + k] * (1 - alpha) + v * alpha;
      }
      p[i + 3] = 255;
    }
  }
  g.putImageData(image, 0, 0);
}

function paintFoliage(g, w, h, r, alpha) {
  g.globalAlpha = alpha;
  const count = Math.floor((w * h) / 900);
  for (let i = 0; i < count; i++) {
    const x = r() * w, y = r() * h, rx = 4 + r() * 38, ry = 2 + r() * 14;
    g.save();
    g.translate(x, y);
    g.rotate(r() * Math.PI);
    g.fillStyle = r() < 0.15 ? hsl(40 + r() * 20, 70, 60 + r() * 30) : hsl(80 + r() * 70, 40 + r() * 50, 10 + r() * 60);
    g.beginPath();
    g.ellipse(0, 0, rx, ry, 0, 0, Math.PI * 2);
    g.fill();
    g.restore();
  }
  // Sun flecks through the leaves.
  for (let i = 0; i < count / 12; i++) {
    g.fillStyle = hsl(50, 90, 85 + r() * 15, 0.8);
    g.beginPath();
    g.arc(r() * w, r() * h, 1 + r() * 4, 0, Math.PI * 2);
    g.fill();
  }
  g.globalAlpha = 1;
}

function paintStripes(g, w, h, r, alpha) {
  g.globalAlpha = alpha;
  g.save();
  g.translate(w / 2, h / 2);
  g.rotate((r() - 0.5) * 1.6);
  const hue = r() * 360;
  const span = Math.hypot(w, h);
  for (let x = -span; x < span; ) {
    const width = 4 + r() * 30;
    g.fillStyle = hsl(hue + r() * 90, 30 + r() * 60, r() < 0.5 ? 10 + r() * 25 : 65 + r() * 30);
    g.fillRect(x, -span, width, 2 * span);
    x += width;
  }
  g.restore();
  g.globalAlpha = 1;
}

function paintPaper(g, w, h, r) {
  g.fillStyle = '#f3ead6';
  g.fillRect(0, 0, w, h);
  for (let i = 0; i < 1500; i++) {
    g.strokeStyle = `rgba(120, 90, 50, ${0.04 + r() * 0.08})`;
    g.beginPath();
    const x = r() * w, y = r() * h;
    g.moveTo(x, y);
    g.lineTo(x + (r() - 0.5) * 40, y + (r() - 0.5) * 10);
    g.stroke();
  }
}

function paintNight(g, w, h, r) {
  const sky = g.createLinearGradient(0, 0, 0, h);
  sky.addColorStop(0, '#0b1030');
  sky.addColorStop(1, '#1d2a4a');
  g.fillStyle = sky;
  g.fillRect(0, 0, w, h);
  for (let i = 0; i < 160; i++) {
    g.fillStyle = `rgba(255, 255, 230, ${0.3 + r() * 0.6})`;
    g.fillRect(r() * w, r() * h, 1 + r() * 1.5, 1 + r() * 1.5);
  }
}

// Sizes the page and paints DATA.background under everything.
function setUpPage(data) {
  document.documentElement.style.width = data.width + 'px';
  document.documentElement.style.height = data.height + 'px';
  document.body.style.cssText += `;margin:0;width:${data.width}px;height:${data.height}px;overflow:hidden;position:relative`;
  const canvas = document.createElement('canvas');
  canvas.width = data.width;
  canvas.height = data.height;
  canvas.style.cssText = 'position:absolute;left:0;top:0';
  document.body.insertBefore(canvas, document.body.firstChild);
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const r = seededRandom(data.seed);
  const w = data.width, h = data.height;
  switch (data.background) {
    case 'gradient': paintGradient(g, w, h, r); break;
    case 'noise': paintGradient(g, w, h, r); paintNoise(g, w, h, r, 0.85); break;
    case 'foliage': paintGradient(g, w, h, r); paintFoliage(g, w, h, r, 1); break;
    case 'stripes': paintStripes(g, w, h, r, 1); break;
    case 'mixed':
      paintGradient(g, w, h, r);
      paintStripes(g, w, h, r, 0.45);
      paintFoliage(g, w, h, r, 0.7);
      paintNoise(g, w, h, r, 0.3);
      break;
    case 'paper': paintPaper(g, w, h, r); break;
    case 'night': paintNight(g, w, h, r); break;
  }
}

// Shrinks the element's font until its box fits, one pixel at a time.
function fit(element, maxWidth, maxHeight) {
  let size = parseFloat(getComputedStyle(element).fontSize);
  for (;;) {
    const box = element.getBoundingClientRect();
    if ((box.width <= maxWidth && box.height <= maxHeight) || size <= 10) return size;
    size -= 1;
    element.style.fontSize = size + 'px';
  }
}

// One line of its own: a block holding one inline-block span, which is what
// fit() measures. Returns the span.
function addLine(parent, text, rowClass, spanClass) {
  const row = document.createElement('div');
  if (rowClass) row.className = rowClass;
  const span = document.createElement('span');
  span.style.display = 'inline-block';
  if (spanClass) span.className = spanClass;
  span.textContent = text;
  row.appendChild(span);
  parent.appendChild(row);
  return span;
}

// The element of that id, set in the font and size (pixels) for the font's
// language.
function textBlock(id, font, size) {
  const element = document.getElementById(id);
  element.lang = langOf(font);
  element.style.fontFamily = `"${font}"`;
  element.style.fontSize = size + 'px';
  return element;
}
