// Whether the card shows all it holds: a card cut to a short window scrolls, and is marked
// `more-above` or `more-below` while something lies beyond that edge (the stylesheet fades it).

/** Within this many CSS pixels of an edge the card counts as scrolled to it. */
const edgeSlack = 2;

/** The marks of a scroller at this place: what lies beyond each edge. */
export function cutEdges(
  scrollTop: number,
  clientHeight: number,
  scrollHeight: number,
): { above: boolean; below: boolean } {
  return {
    above: scrollTop > edgeSlack,
    below: scrollTop + clientHeight < scrollHeight - edgeSlack,
  };
}

/** Keeps the card's marks up to date as it scrolls, changes size or changes what it holds. */
export function watchCardEdges(pop: HTMLElement): void {
  const mark = (): void => {
    const { above, below } = cutEdges(pop.scrollTop, pop.clientHeight, pop.scrollHeight);
    pop.classList.toggle("more-above", above);
    pop.classList.toggle("more-below", below);
  };
  pop.addEventListener("scroll", mark, { passive: true });
  const Observer = pop.ownerDocument.defaultView?.ResizeObserver;
  if (!Observer) return;
  const observer = new Observer(mark);
  observer.observe(pop);
  for (const part of pop.children) observer.observe(part);
}
