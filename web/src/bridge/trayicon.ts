// The tray icon, drawn on a canvas and encoded as PNG: the colour icon everywhere but a Mac,
// the black template icon there.

function outline(g: CanvasRenderingContext2D, points: number[][]): void {
  g.moveTo(points[0][0], points[0][1]);
  for (const [x, y] of points.slice(1)) g.lineTo(x, y);
}

function drawColour(g: CanvasRenderingContext2D): void {
  g.scale(0.25, 0.25); // a 256 x 256 design on 64 x 64
  g.fillStyle = "#ef4b3c";
  g.beginPath();
  g.ellipse(128, 146, 100, 90, 0, 0, Math.PI * 2);
  g.fill();
  g.fillStyle = "#2fa35a";
  g.beginPath();
  const leaf = [
    [128, 70],
    [90, 36],
    [120, 50],
    [128, 10],
    [138, 50],
    [168, 34],
    [142, 68],
  ];
  outline(g, leaf);
  g.closePath();
  g.fill();
  g.fillStyle = "#2a1414";
  g.beginPath();
  g.arc(96, 140, 13, 0, 7);
  g.arc(160, 140, 13, 0, 7);
  g.fill();
  g.strokeStyle = "#2a1414";
  g.lineWidth = 10;
  g.lineCap = "round";
  g.beginPath();
  g.arc(128, 162, 20, 0.3, Math.PI - 0.3);
  g.stroke();
}

function drawTemplate(g: CanvasRenderingContext2D): void {
  g.fillStyle = "#000";
  g.strokeStyle = "#000";
  g.beginPath();
  g.ellipse(22, 26, 16, 14, 0, 0, Math.PI * 2);
  g.fill();
  g.beginPath();
  const leaf = [
    [22, 13],
    [15, 6],
    [21, 9],
    [22, 2],
    [24, 9],
    [30, 6],
  ];
  outline(g, leaf);
  g.closePath();
  g.fill();
  g.globalCompositeOperation = "destination-out";
  g.beginPath();
  g.arc(16, 24, 2.6, 0, 7);
  g.arc(28, 24, 2.6, 0, 7);
  g.fill();
  g.lineWidth = 2.6;
  g.beginPath();
  g.arc(22, 28, 5, 0.2, Math.PI - 0.2);
  g.stroke();
}

/** The tray image's PNG bytes. */
export async function trayIconPng(template: boolean, doc: Document = document): Promise<number[]> {
  const size = template ? 44 : 64;
  const canvas = doc.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const g = canvas.getContext("2d");
  if (!g) throw new Error("no canvas to draw the tray icon on");
  (template ? drawTemplate : drawColour)(g);
  const blob = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, "image/png"));
  if (!blob) throw new Error("the tray icon could not be encoded");
  return [...new Uint8Array(await blob.arrayBuffer())];
}
