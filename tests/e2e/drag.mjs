// Pointer drags of the home list's rows that hold on a busy machine.
//
// A press waits until the grip is under the pointer: the grip shows only once the page has drawn
// the row as hovered. While the page is busy, Chromium may merge the pointer moves that queued up
// into one, and the move that carries the pointer past the 6 px that start a drag only starts it:
// the row does not follow that move. A drag whose moves all merged into that one would start and
// then stay where it began. So a drag here first moves in small steps until the grip reports the
// drag started (aria-pressed), and only then moves to where it goes; until the page shows what it
// should there, it moves again by a pixel, so that a move the page has not acted on yet is made up
// for.
//
// The merge of two groups waits 600 ms of the page's time on a row: a drag is done with the page's
// clock held (holdClock in pages.mjs, Playwright's clock installed), so that this time passes only when the
// test says so; resumeAfterDrag (pages.mjs) lets it flow again after the drop.
import { canonical, waitFor } from "./lib.mjs";

// Presses the grip (a locator of a visible grip button) and moves the pointer down (direction 1)
// or up (-1) until the drag has started; answers the pressed point.
export async function pickUp(page, grip, direction) {
  const g = await grip.boundingBox();
  if (!g) throw new Error(`the grip ${grip} is not drawn`);
  const x = g.x + g.width / 2;
  const y = g.y + g.height / 2;
  await page.mouse.move(x, y);
  // The grip shows once the page has drawn the row as hovered; a press before that would land on
  // the row (and expand it) rather than pick it up.
  const hit = await waitFor(
    () => grip.evaluate((el, [px, py]) => el.contains(document.elementFromPoint(px, py)), [x, y]),
    { timeout: 5000, every: 25 },
  );
  if (!hit) throw new Error(`the grip ${grip} is not under the pointer to be pressed`);
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) {
    await page.mouse.move(x, y + direction * (7 + i));
    const started = await waitFor(async () => (await grip.getAttribute("aria-pressed")) === "true", {
      timeout: 500,
      every: 25,
    });
    if (started) return { x, y };
  }
  await page.mouse.up();
  throw new Error(`the drag by ${grip} did not start after 20 moves`);
}

// Moves the pointer of a started drag to (x, y) and, until check() answers `expected` (compared
// as canonical JSON), moves it by a pixel and back; throws with the last value after `timeout` ms.
export async function moveUntil(page, x, y, check, expected, message, { steps = 8, timeout = 10000 } = {}) {
  await page.mouse.move(x, y, { steps });
  const want = canonical(expected);
  const end = Date.now() + timeout;
  let last;
  for (let i = 1; ; i++) {
    const matched = await waitFor(
      async () => {
        last = await check();
        return canonical(last) === want;
      },
      { timeout: 500, every: 25 },
    );
    if (matched) return;
    if (Date.now() >= end) {
      throw new Error(`${message}: expected ${want}, still ${JSON.stringify(last)} after ${timeout} ms of moves`);
    }
    await page.mouse.move(x, y + (i % 2));
  }
}
