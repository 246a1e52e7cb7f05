// The home view's task groups and the task-detail view over a seeded data folder, on the real
// native side: search, expansion, inline rename, the row menus from the keyboard, delete (the
// native files gone, the calls in order), reordering by dragging the grip and from the keyboard,
// merging by resting on a row, the detail view with its rename and Back, and deleting the merged
// group with everything its members hold.
// The page's clock is Playwright's: it flows, except while a drag is done, when it is held, so that
// the 600 ms a merge needs pass exactly when the test says so (drag.mjs).
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  tempDir,
  waitFor,
  waitForEqual as waitForEqualOnly,
} from "./lib.mjs";
import { moveUntil, pickUp } from "./drag.mjs";
import { holdClock as holdPageClock, pageCall, recordCalls, resumeAfterDrag, waitForReveal } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

const home = tempDir("orvela-e2e-home-");
const seeded = seedGroups(home, [
  { name: "Monthly Excel report", type: "Monthly report", app: "Notes", confidence: 0.85, boxes: 2, durationMs: 65400 },
  { name: "Invoices", app: "EXCEL.EXE", confidence: 0.95, durationMs: 42000, frames: 7 },
  { name: "Weekly mail", app: "Mail", confidence: 0.4, boxes: 3 },
  { name: "Backup photos", app: "Files", confidence: 0.6 },
  { name: "Timesheet", app: "Web", confidence: 0.75, boxes: 6 },
  { name: "Loose notes", pattern: false },
]);
const byName = Object.fromEntries(seeded.map((s) => [s.name, s]));

const host = await startHost({ home });
const browser = await launchBrowser({ viewport: { width: 1000, height: 900 } });
const page = await openPage(browser, host, "index.html", {
  colorScheme: "light",
  beforeLoad: (p) => p.clock.install(),
});

// Every call of the page with its arguments, in order.
const ipc = recordCalls(page);
const callsOf = (...cmds) => ipc.filter((c) => cmds.includes(c.cmd));

await waitForReveal(host);

const list = page.getByRole("region", { name: "Task groups" });
const row = (name) => page.getByRole("group", { name, exact: true });
const searchField = page.getByPlaceholder("Search or ask anything…");

function shownNames() {
  return page
    .locator('section[aria-label="Task groups"] [role="group"][data-task-type]')
    .evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
}
function sectionLabel() {
  return list.locator("h2").textContent();
}
function meta() {
  return JSON.parse(readFileSync(host.dataPath("group_meta.json"), "utf8"));
}
function focused() {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el) return null;
    if (el.getAttribute("aria-label")) return el.getAttribute("aria-label");
    const copy = el.cloneNode(true);
    for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
    return copy.textContent.trim();
  });
}
async function serverOrder() {
  return (await host.ipc("main", "get_task_groups")).ok.map((g) => g.task_type);
}

// The task types of the page's latest get_task_groups reply, in order.
let lastGroupsReply = null;
page.on("response", async (r) => {
  if (pageCall(r.request())?.cmd !== "get_task_groups") return;
  try {
    const body = await r.json();
    lastGroupsReply = (body.ok ?? body).map?.((g) => g.task_type) ?? body;
  } catch {
    // not a reply the page reads
  }
});
// What the list shows and why, for a failure message.
async function listState() {
  return JSON.stringify({
    heading: await sectionLabel().catch(() => null),
    search: await searchField.inputValue().catch(() => null),
    lastReply: lastGroupsReply,
    server: await serverOrder().catch((e) => String(e)),
  });
}

// A wait whose failure also says what the list shows and why.
const waitForEqual = (check, expected, message, options) =>
  waitForEqualOnly(check, expected, message, options).catch(async (e) => {
    throw new Error(`${e.message}; the list: ${await listState()}`);
  });

// Holds the page's clock for a drag, until resumeAfterDrag(page).
const holdClock = () => holdPageClock(page);

// The drop indicator a row shows (null for none).
function dropShown(name) {
  return row(name).getAttribute("data-drop");
}

// Lets the page run what a key press scheduled for right after it (the keyboard drag starts
// listening for its keys so).
function settle() {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// Picks the row up by its grip and moves the pointer until the dragged row's top lies on the
// target's top; waits for the target's indicator `shows` and rests `restMs` of the page's (held)
// clock there before letting go (a held clock: the merge timer does not move on its own).
async function dragRow(fromName, toName, shows, restMs = 0) {
  await row(fromName).hover();
  const from = await row(fromName).boundingBox();
  const to = await row(toName).boundingBox();
  const dy = to.y - from.y;
  const { x, y } = await pickUp(page, page.getByRole("button", { name: `Move ${fromName}` }), Math.sign(dy));
  await moveUntil(page, x, y + dy, () => dropShown(toName), shows, `the indicator on ${toName}`);
  if (restMs) await page.clock.runFor(restMs);
  await page.mouse.up();
}

const cases = [];

cases.push([
  "the list shows the seeded groups under Today with their durations",
  async () => {
    await waitForEqual(
      shownNames,
      ["Monthly Excel report", "Invoices", "Weekly mail", "Backup photos", "Timesheet", "Loose notes"],
      "the rows",
    );
    assertEqual(await sectionLabel(), "Today", "the section label");
    await page.mouse.move(990, 890);
    assertEqual(await row("Monthly Excel report").getByText("1m 5s").count(), 1, "the duration 65,400 ms");
    assertEqual(await row("Invoices").getByText("42s").count(), 1, "the duration 42,000 ms");
  },
]);

cases.push([
  "search finds by name, key and application; blanks show all; no match says so",
  async () => {
    for (const [text, names, label] of [
      ["excel", ["Monthly Excel report", "Invoices"], "Results (2)"],
      ["  MAIL ", ["Weekly mail"], "Results (1)"],
      ["general", ["Loose notes"], "Results (1)"],
      ["   ", ["Monthly Excel report", "Invoices", "Weekly mail", "Backup photos", "Timesheet", "Loose notes"], "Today"],
    ]) {
      await searchField.fill(text);
      await waitForEqual(shownNames, names, `the rows for ${JSON.stringify(text)}`);
      assertEqual(await sectionLabel(), label, `the label for ${JSON.stringify(text)}`);
    }
    await searchField.fill("  Nothing Here ");
    await page.getByText("No behaviours match “Nothing Here”", { exact: true }).waitFor({ timeout: 5000 });
    assertEqual(await list.count(), 0, "no list while nothing matches");
    await searchField.fill("");
    await waitFor(async () => (await shownNames()).length === 6);
  },
]);

cases.push([
  "a row expands when pressed or on Enter and Space, one at a time",
  async () => {
    const monthly = row("Monthly Excel report");
    await monthly.getByText("Monthly Excel report").click();
    const details = page.getByRole("region", { name: "Monthly Excel report details" });
    await details.waitFor({ timeout: 5000 });
    assertEqual(await monthly.getAttribute("aria-expanded"), "true", "expanded");
    const text = await details.textContent();
    for (const t of ["Still learning", "Recording 1", "Recording 2", "14 Mar 2025", "12 frames", "Record new", "View details →"]) {
      assert(text.includes(t), `the expansion shows ${t}: ${text}`);
    }
    assert(await details.getByRole("button", { name: "Play this task" }).isEnabled(), "Play this task for a pattern");

    // The keyboard: Space on another row moves the expansion there; Enter closes it.
    const loose = row("Loose notes");
    await loose.focus();
    await page.keyboard.press("Space");
    const looseDetails = page.getByRole("region", { name: "Loose notes details" });
    await looseDetails.waitFor({ timeout: 5000 });
    assertEqual(await details.count(), 0, "the first expansion closed");
    assert(!(await looseDetails.getByRole("button", { name: "Play this task" }).isEnabled()), "no Play without a pattern");
    await page.keyboard.press("Enter");
    await waitForEqual(() => loose.getAttribute("aria-expanded"), "false", "collapsed by Enter");

    // Pressing the grip does not expand.
    await monthly.hover();
    await page.getByRole("button", { name: "Move Monthly Excel report" }).click();
    assertEqual(await monthly.getAttribute("aria-expanded"), "false", "the grip does not expand");
  },
]);

cases.push([
  "the + and ··· menus from the keyboard; a press outside closes them",
  async () => {
    await row("Backup photos").focus();
    await page.keyboard.press("Tab");
    assertEqual(await focused(), "Move Backup photos", "Tab reaches the grip");
    await page.keyboard.press("Tab");
    assertEqual(await focused(), "Actions", "then the + button");
    await page.keyboard.press("Enter");
    const plus = page.getByRole("menu", { name: "Actions" });
    await plus.waitFor({ timeout: 5000 });
    const plusText = await plus.textContent();
    for (const t of ["Keybinds", "Ctrl+↵", "Ctrl+R", "Ctrl+Shift+\\", "Show/hide", "Ctrl+\\", "Coming soon"]) {
      assert(plusText.includes(t), `the + menu shows ${t}`);
    }
    assertEqual(await focused(), "New recording below", "focus on the first item");
    await page.keyboard.press("ArrowDown");
    assertEqual(await focused(), "Rename", "the disabled Duplicate is skipped");
    await page.keyboard.press("Home");
    assertEqual(await focused(), "New recording below", "Home");
    await page.keyboard.press("Escape");
    await waitForEqual(() => plus.count(), 0, "Escape closes the menu");
    assertEqual(await focused(), "Actions", "focus back on +");

    for (const t of ["Play", "View", "More"]) {
      await page.keyboard.press("Tab");
      assertEqual(await focused(), t, `Tab reaches ${t}`);
    }
    await page.keyboard.press("ArrowDown");
    const more = page.getByRole("menu", { name: "More actions" });
    await more.waitFor({ timeout: 5000 });
    assertEqual(await focused(), "Rename", "the ··· menu opens on Rename");
    await page.keyboard.press("ArrowDown");
    assertEqual(await focused(), "Delete", "then Delete");
    await page.keyboard.press("Escape");
    await waitForEqual(() => more.count(), 0, "Escape closes the ··· menu");
    assertEqual(await focused(), "More", "focus back on ···");

    await page.keyboard.press("Enter");
    await more.waitFor({ timeout: 5000 });
    await page.getByRole("heading", { name: "Today" }).click();
    await waitForEqual(() => more.count(), 0, "a press outside closes the menu");
  },
]);

cases.push([
  "inline rename: Enter commits, Escape and blanks send nothing",
  async () => {
    const renameFromMenu = async (name) => {
      await row(name).hover();
      await row(name).getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Rename" }).click();
      const input = page.getByRole("textbox", { name: "Task name" });
      await input.waitFor({ timeout: 5000 });
      return input;
    };
    let input = await renameFromMenu("Invoices");
    const selected = await input.evaluate((el) => [el.value, el.selectionStart, el.selectionEnd, document.activeElement === el]);
    assertEqual(selected, ["Invoices", 0, 8, true], "the name is in the input, focused and selected");
    await page.keyboard.type("Invoices 2025");
    await page.keyboard.press("Enter");
    await row("Invoices 2025").waitFor({ timeout: 5000 });
    await waitForEqual(() => callsOf("rename_task_group").map((c) => c.args), [{ taskType: "Invoices", newName: "Invoices 2025" }], "the rename");
    await waitForEqual(() => meta().renames, { Invoices: "Invoices 2025" }, "the stored rename");
    assertEqual(await focused(), "Invoices 2025", "focus back on the row");
    await page.getByText("Task renamed").first().waitFor({ timeout: 5000 });

    input = await renameFromMenu("Invoices 2025");
    await page.keyboard.type("Something else");
    await page.keyboard.press("Escape");
    await waitForEqual(() => input.count(), 0, "Escape ends the edit");
    input = await renameFromMenu("Invoices 2025");
    await input.fill("   ");
    await page.keyboard.press("Enter");
    input = await renameFromMenu("Invoices 2025");
    await input.fill(" Invoices 2025 ");
    await page.keyboard.press("Enter");
    await waitForEqual(() => input.count(), 0, "the edit ended");
    assertEqual(callsOf("rename_task_group").length, 1, "no rename for Escape, blanks or the same name");
    assertEqual(await row("Invoices 2025").count(), 1, "the name stays");
  },
]);

cases.push([
  "delete: the pattern group, then each recording in order; files and folders are gone",
  async () => {
    const mail = byName["Weekly mail"];
    const before = ipc.length;
    await row("Weekly mail").hover();
    await row("Weekly mail").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await waitForEqual(() => row("Weekly mail").count(), 0, "the row is gone");
    await page.getByText("Task deleted").first().waitFor({ timeout: 5000 });
    const sent = ipc.slice(before).filter((c) => c.cmd.startsWith("delete_"));
    assertEqual(
      sent,
      [
        { cmd: "delete_pattern_group", args: { taskType: "Weekly mail", dominantApp: "Mail" } },
        ...mail.boxIds.map((id) => ({ cmd: "delete_box", args: { id } })),
      ],
      "the calls in order",
    );
    const native = (await host.calls()).filter((c) => c.cmd.startsWith("delete_")).map((c) => c.cmd);
    assertEqual(native, ["delete_pattern_group", "delete_box", "delete_box", "delete_box"], "what the native side received");
    assert(!existsSync(mail.patternFile), "the pattern file is gone");
    for (const dir of mail.sessionDirs) assert(!existsSync(dir), `the session folder ${dir} is gone`);
    const index = JSON.parse(readFileSync(host.dataPath("boxes.json"), "utf8")).map((b) => b.id);
    assert(!mail.boxIds.some((id) => index.includes(id)), "the index lists none of its recordings");
    assert(existsSync(byName["Invoices"].sessionDirs[0]), "other groups keep their folders");
  },
]);

const ORDER = ["Monthly report", "Invoices", "Backup photos", "Timesheet", "General Task"];

cases.push([
  "dragging a row by its grip before the 600 ms reorders every group",
  async () => {
    await waitForEqual(serverOrder, ORDER, "the order before");
    await holdClock();
    await dragRow("Monthly Excel report", "Timesheet", "before");
    await resumeAfterDrag(page);
    const want = ["Invoices", "Backup photos", "Monthly report", "Timesheet", "General Task"];
    await waitForEqual(() => callsOf("save_task_order").map((c) => c.args.order), [want], "the order sent");
    await waitForEqual(() => meta().order, want, "the stored order");
    await waitForEqual(shownNames, ["Invoices 2025", "Backup photos", "Monthly Excel report", "Timesheet", "Loose notes"], "the rows");

    // While a search hides Timesheet, the dragged group still lands relative to the target in the
    // full list.
    await searchField.fill("o");
    await waitForEqual(shownNames, ["Invoices 2025", "Backup photos", "Monthly Excel report", "Loose notes"], "the rows for o");
    await holdClock();
    await dragRow("Backup photos", "Loose notes", "before");
    await resumeAfterDrag(page);
    const want2 = ["Invoices", "Monthly report", "Timesheet", "Backup photos", "General Task"];
    await waitForEqual(() => meta().order, want2, "the stored order after the filtered drag");
    // The field's own Clear button: one press, where a fill is a selection and a separate Delete
    // key that a busy page can see land after a re-render.
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await waitForEqual(shownNames, ["Invoices 2025", "Monthly Excel report", "Timesheet", "Backup photos", "Loose notes"], "the rows with the search cleared");
    assertEqual(await page.getByRole("dialog").count(), 0, "no merge question");
  },
]);

cases.push([
  "the keyboard picks a row up by its grip, moves it with the arrows and drops it",
  async () => {
    await waitForEqual(shownNames, ["Invoices 2025", "Monthly Excel report", "Timesheet", "Backup photos", "Loose notes"], "the rows");
    const saves = callsOf("save_task_order").length;
    await row("Invoices 2025").focus();
    await page.keyboard.press("Tab");
    assertEqual(await focused(), "Move Invoices 2025", "the grip");
    // Escape puts it back.
    await page.keyboard.press("Space");
    await settle();
    await page.keyboard.press("ArrowDown");
    await waitForEqual(() => dropShown("Monthly Excel report"), "after", "moved below the next row");
    await page.keyboard.press("Escape");
    await waitForEqual(() => dropShown("Monthly Excel report"), null, "the indicator is gone");
    assertEqual(callsOf("save_task_order").length, saves, "a cancelled move sends nothing");
    // Two rows down.
    await page.getByRole("button", { name: "Move Invoices 2025" }).focus();
    await page.keyboard.press("Space");
    await settle();
    await page.keyboard.press("ArrowDown");
    await waitForEqual(() => dropShown("Monthly Excel report"), "after", "one row down");
    await page.keyboard.press("ArrowDown");
    await waitForEqual(() => dropShown("Timesheet"), "after", "two rows down");
    await page.keyboard.press("Space");
    const want = ["Monthly report", "Timesheet", "Invoices", "Backup photos", "General Task"];
    await waitForEqual(() => meta().order, want, "the stored order");
    await waitForEqual(shownNames, ["Monthly Excel report", "Timesheet", "Invoices 2025", "Backup photos", "Loose notes"], "the rows");
  },
]);

cases.push([
  "resting 600 ms on a row and dropping asks for a name and merges the two",
  async () => {
    // Dropped after 300 ms onto the next row: a reorder (before it, so the order stays).
    const saves = callsOf("save_task_order").length;
    await holdClock();
    await dragRow("Timesheet", "Backup photos", "before", 300);
    const dialog = page.getByRole("dialog", { name: "Name this group" });
    assertEqual(await dialog.count(), 0, "300 ms is not enough: a reorder");
    await resumeAfterDrag(page);
    const want = ["Monthly report", "Invoices", "Timesheet", "Backup photos", "General Task"];
    await waitForEqual(() => callsOf("save_task_order").slice(saves).map((c) => c.args.order), [want], "the order after the short rest");

    await holdClock();
    await row("Timesheet").hover();
    // Rest on the target, look at the indicator, then drop.
    const dy = (await row("Backup photos").boundingBox()).y - (await row("Timesheet").boundingBox()).y;
    const { x, y } = await pickUp(page, page.getByRole("button", { name: "Move Timesheet" }), 1);
    await moveUntil(page, x, y + dy, () => dropShown("Backup photos"), "before", "the indicator before the rest");
    await page.clock.runFor(599);
    assertEqual(await page.getByText("Drop to group").count(), 0, "no merge badge before 600 ms");
    await page.clock.runFor(1);
    await page.getByText("Drop to group").waitFor({ timeout: 5000 });
    assertEqual(await dropShown("Backup photos"), "merge", "the merge indicator");
    await page.mouse.up();
    await resumeAfterDrag(page);
    await dialog.waitFor({ timeout: 5000 });
    const input = page.getByPlaceholder("Group name");
    assert(await input.evaluate((el) => document.activeElement === el), "the name field has focus");
    const create = dialog.getByRole("button", { name: "Create group" });
    assert(!(await create.isEnabled()), "Create group is disabled without a name");
    await input.fill("   ");
    assert(!(await create.isEnabled()), "Create group is disabled for blanks");
    await input.fill("  Admin  ");
    assert(await create.isEnabled(), "Create group is enabled for a name");
    await page.keyboard.press("Enter");
    await waitForEqual(() => dialog.count(), 0, "the dialog closes");
    await waitForEqual(
      () => callsOf("merge_task_groups").map((c) => c.args),
      [{ sourceType: "Timesheet", targetType: "Backup photos", groupName: "Admin" }],
      "the merge",
    );
    // The stored merge, its key shown as "(merged)" in the order: the merged group takes the
    // target's place.
    const storedMerge = () => {
      const stored = meta();
      const [key] = Object.keys(stored.merges ?? {});
      return key ? { merge: stored.merges[key], order: stored.order.map((k) => (k === key ? "(merged)" : k)) } : null;
    };
    await waitForEqual(
      storedMerge,
      {
        merge: { name: "Admin", members: ["Backup photos", "Timesheet"] },
        order: ["Monthly report", "Invoices", "(merged)", "General Task"],
      },
      "the stored merge",
    );
    await waitForEqual(shownNames, ["Monthly Excel report", "Invoices 2025", "Admin", "Loose notes"], "the rows");
    await page.getByText("Tasks merged").first().waitFor({ timeout: 5000 });

    // Its detail view is named after the merge and counts the recordings of both.
    await row("Admin").hover();
    await row("Admin").getByRole("button", { name: "View" }).click();
    await page.getByRole("heading", { name: "Admin", level: 1 }).waitFor({ timeout: 5000 });
    assert((await page.getByTestId("group-meta").textContent()).endsWith("· 7 recordings"), "the merged recordings");
    assertEqual(
      await page.getByTestId("confidence-label").textContent(),
      "Learning well — record 1 more time to improve",
      "one more time",
    );
    await page.getByRole("button", { name: "← Back" }).click();
    await row("Admin").waitFor({ timeout: 5000 });
  },
]);

cases.push([
  "the detail view: meta line, confidence, recordings, rename from the title, Back",
  async () => {
    await row("Monthly Excel report").hover();
    await row("Monthly Excel report").getByRole("button", { name: "View" }).click();
    await page.getByRole("heading", { name: "Monthly Excel report", level: 1 }).waitFor({ timeout: 5000 });
    assertEqual(await page.getByTestId("group-meta").textContent(), "Monthly report · Notes · 2 recordings", "the meta line");
    assertEqual(await page.getByLabel("Confidence 85%").textContent(), "85%", "the pill");
    assertEqual(
      await page.getByTestId("confidence-label").textContent(),
      "Learning well — record 3 more times to improve",
      "the label and the request",
    );
    assertEqual(await page.getByRole("button", { name: /^View recording/ }).count(), 2, "a View per recording");
    assert(await page.getByRole("button", { name: "Play this task" }).isEnabled(), "Play this task");

    // The pencil reached from the keyboard shows its tooltip.
    await page.getByRole("button", { name: "← Back" }).focus();
    await page.keyboard.press("Tab");
    assertEqual(await focused(), "Rename", "Tab reaches the pencil");
    assertEqual(await page.getByRole("tooltip").textContent(), "Rename", "its tooltip");
    await page.keyboard.press("Enter");
    const input = page.getByRole("textbox", { name: "Task name" });
    await input.waitFor({ timeout: 5000 });
    await page.keyboard.type("Ignored");
    await page.keyboard.press("Escape");
    await waitForEqual(() => input.count(), 0, "Escape ends the edit");
    await page.getByRole("heading", { name: "Monthly Excel report", level: 1 }).waitFor({ timeout: 5000 });
    await page.getByRole("button", { name: "Rename" }).click();
    await page.keyboard.type("Monthly summary");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Monthly summary", level: 1 }).waitFor({ timeout: 5000 });
    assertEqual(await focused(), "Rename", "focus back on the pencil");
    await waitForEqual(() => callsOf("rename_task_group").at(-1)?.args, { taskType: "Monthly report", newName: "Monthly summary" }, "the rename");

    await page.getByRole("button", { name: "← Back" }).click();
    await row("Monthly summary").waitFor({ timeout: 5000 });

    // Six recordings ask for one more.
    await row("Invoices 2025").hover();
    await row("Invoices 2025").getByRole("button", { name: "View" }).click();
    await page.getByRole("heading", { name: "Invoices 2025", level: 1 }).waitFor({ timeout: 5000 });
    assertEqual(await page.getByTestId("group-meta").textContent(), "Invoices · EXCEL.EXE · 1 recording", "one recording");
    assertEqual(await page.getByTestId("confidence-label").textContent(), "Ready to automate", "no request at 95%");
    assert((await page.getByRole("list", { name: "Recordings" }).textContent()).includes("7 frames"), "the frame count");
    await page.getByRole("button", { name: "← Back" }).click();
  },
]);

// Makes the page's calls of `cmd` fail (those for which `fails(n)` holds, n counting them from 1)
// as a refusal of the native side would; answers the function that ends it.
async function failCalls(cmd, fails = () => true) {
  let n = 0;
  const handler = (route) => {
    const body = route.request().postDataJSON();
    if (body.cmd === cmd && fails(++n)) {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ err: "disk full" }) });
    }
    return route.continue();
  };
  await page.route("**/ipc", handler);
  return () => page.unroute("**/ipc", handler);
}

cases.push([
  "a refused rename keeps the title; a refused recording stops the delete where it is",
  async () => {
    // The merged group of the merge case above.
    await waitFor(() => row("Admin").count(), { timeout: 2000 });
    assert((await row("Admin").count()) === 1, 'the group "Admin" is missing: it is made by the merge case above, which failed');
    let end = await failCalls("rename_task_group");
    await row("Admin").hover();
    await row("Admin").getByRole("button", { name: "View" }).click();
    await page.getByRole("button", { name: "Rename" }).click();
    await page.keyboard.type("Refused");
    await page.keyboard.press("Enter");
    await page.getByText("Could not rename task").first().waitFor({ timeout: 5000 });
    assertEqual(await page.getByRole("heading", { level: 1 }).textContent(), "Admin", "the title keeps its name");
    await end();
    await page.getByRole("button", { name: "← Back" }).click();

    // A group of two recordings (renamed in the detail-view case above).
    const monthly = (await host.ipc("main", "get_task_groups")).ok.find((g) => g.task_type === "Monthly report");
    const boxes = monthly.boxes.map((b) => b.id);
    end = await failCalls("delete_box", (n) => n === 2);
    const before = ipc.length;
    await row(monthly.task_name).hover();
    await row(monthly.task_name).getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByText("Could not delete task").first().waitFor({ timeout: 5000 });
    await end();
    assertEqual(
      ipc.slice(before).filter((c) => c.cmd.startsWith("delete_")),
      [
        { cmd: "delete_pattern_group", args: { taskType: "Monthly report", dominantApp: "Notes" } },
        { cmd: "delete_box", args: { id: boxes[0] } },
        { cmd: "delete_box", args: { id: boxes[1] } },
      ],
      "the calls up to the refusal",
    );
    assert(!existsSync(monthly.boxes[0].session_dir), "the first recording is gone");
    assert(existsSync(monthly.boxes[1].session_dir), "the refused one stays");
    await waitForEqual(
      async () => (await host.ipc("main", "get_task_groups")).ok.filter((g) => g.boxes.some((b) => b.id === boxes[1])).length,
      1,
      "the recording not deleted is still listed",
    );
  },
]);

cases.push([
  "deleting the merged group deletes what its members hold: patterns, recordings, replay memory, brain rules, the merge",
  async () => {
    await waitFor(() => row("Admin").count(), { timeout: 2000 });
    assert((await row("Admin").count()) === 1, 'the group "Admin" is missing: it is made by the merge case above, which failed');
    const admin = (await host.ipc("main", "get_task_groups")).ok.find((g) => g.task_name === "Admin");
    const members = [byName["Backup photos"], byName["Timesheet"]];
    // What the replays of the members taught, and the brain rules made from their steps.
    for (const m of members) {
      const memory = { pattern_id: m.patternId, run_count: 2, failures: [], successes: [0], last_run: "", risk_level: "Standard", last_incomplete_step: null };
      writeFileSync(host.dataPath("brain1", "replay_memory", `${m.patternId}.json`), JSON.stringify(memory));
      writeFileSync(host.dataPath("brain1", "replay_memory", `${m.patternId}.resume`), '{"last_incomplete_step":0}');
    }
    await host.ipc("main", "build_brain");
    const ruleApps = () => JSON.parse(readFileSync(host.dataPath("brain.json"), "utf8")).rules.map((r) => r.trigger_app);
    assert(ruleApps().includes("Files") && ruleApps().includes("Web"), "the members' rules are there before");

    const before = ipc.length;
    await row("Admin").hover();
    await row("Admin").getByRole("button", { name: "View" }).click();
    await page.getByRole("button", { name: "Delete task" }).click();
    await page.getByText("Task deleted").first().waitFor({ timeout: 5000 });
    await waitForEqual(() => row("Admin").count(), 0, "the row is gone");
    assertEqual(
      ipc.slice(before).filter((c) => c.cmd === "delete_pattern_group").map((c) => c.args),
      [{ taskType: admin.task_type, dominantApp: admin.dominant_app }],
      "the page names the merged group",
    );

    for (const m of members) {
      assert(!existsSync(m.patternFile), `the pattern file of ${m.name} is gone`);
      assert(!existsSync(host.dataPath("brain1", "replay_memory", `${m.patternId}.json`)), `the replay memory of ${m.name} is gone`);
      assert(!existsSync(host.dataPath("brain1", "replay_memory", `${m.patternId}.resume`)), `the resume point of ${m.name} is gone`);
      for (const dir of m.sessionDirs) assert(!existsSync(dir), `the session folder ${dir} is gone`);
    }
    const index = JSON.parse(readFileSync(host.dataPath("boxes.json"), "utf8")).map((b) => b.id);
    assert(!members.some((m) => m.boxIds.some((id) => index.includes(id))), "the index lists none of their recordings");
    const stored = meta();
    assertEqual(Object.keys(stored.merges ?? {}), [], "no merge is stored");
    assert(!stored.order.includes(admin.task_type), "the order does not name the merge");
    const apps = ruleApps();
    assert(!apps.includes("Files") && !apps.includes("Web"), `no brain rule from the members: ${apps}`);
    assert(existsSync(byName["Invoices"].patternFile), "other groups keep their patterns");
    const listed = (await host.ipc("main", "get_task_groups")).ok.map((g) => g.task_type);
    assert(!listed.some((t) => [admin.task_type, "Backup photos", "Timesheet"].includes(t)), `no group comes back: ${listed}`);
  },
]);

await run(cases);
