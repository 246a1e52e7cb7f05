// The Portable Brain section: the whole brain exported to one ZIP file, or imported from one.
// How each ended is said through `report` (the page's toasts).
import { useState } from "react";
import { invoke, open, save } from "../../shell";
import { exportBrain, importBrain, NOTE_PORTABLE, type BrainReport, type Dialogs } from "./brain";
import * as bs from "./brainStyles";
import { SectionHeader } from "./parts";

const dialogs: Dialogs = { save, open };

export function PortableBrainSection({ report }: { report: BrainReport }) {
  // A dialog or its command is under way: the buttons wait for it.
  const [busy, setBusy] = useState(false);
  const act = (work: () => Promise<void>) => {
    setBusy(true);
    void work().finally(() => setBusy(false));
  };

  return (
    <>
      <SectionHeader title="Portable Brain" description="Export and import your entire brain." />
      <section style={bs.card} aria-label="Export everything">
        <h3 style={bs.cardTitle}>Export everything</h3>
        <p style={bs.cardDescription}>
          Patterns, replay memory, training data, personal model. Import on any PC and keep automating instantly.
        </p>
        <div style={bs.buttonPair}>
          <button
            type="button"
            style={bs.primaryButton}
            disabled={busy}
            onClick={() => act(() => exportBrain(invoke, dialogs, new Date(), report))}
          >
            Export brain
          </button>
          <button type="button" style={bs.outlinedButton} disabled={busy} onClick={() => act(() => importBrain(invoke, dialogs, report))}>
            Import brain
          </button>
        </div>
        <p style={bs.note}>{NOTE_PORTABLE}</p>
      </section>
    </>
  );
}
