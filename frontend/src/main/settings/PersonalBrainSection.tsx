// The Personal Brain section: the card that starts, follows and stops the training of the personal
// adapter. Its state lives in the settings panel (usePersonalBrain).
import { SectionHeader } from "./parts";
import {
  cardDescription,
  cardTitle,
  completionLine,
  errorLine,
  isTraining,
  NOTE_PERSONAL,
  pairsHint,
  primaryLabel,
  progressWidth,
  stepLine,
} from "./brain";
import * as bs from "./brainStyles";
import * as st from "./styles";
import type { PersonalBrain } from "./usePersonalBrain";

export function PersonalBrainSection({ brain }: { brain: PersonalBrain }) {
  const { adapterStatus, trainingPairs, trainingProgress: progress } = brain;
  const training = isTraining(progress);
  const hint = pairsHint(trainingPairs, progress);
  const done = completionLine(progress);
  const error = errorLine(progress);
  const width = progress ? progressWidth(progress.epoch) : "0%";

  return (
    <>
      <SectionHeader
        title="Personal Brain"
        description={
          <>
            Fine-tune the AI on your own behavior.{" "}
            <span style={st.warning}>(Preview — training is simulated for now.)</span>
          </>
        }
      />
      <section style={bs.card} aria-label="Personal brain">
        <h3 style={bs.cardTitle}>{cardTitle(adapterStatus)}</h3>
        <p style={bs.cardDescription}>{cardDescription(adapterStatus)}</p>
        {hint && <p style={bs.pairsHint}>{hint}</p>}
        {training && progress && (
          <div style={bs.progressBlock}>
            <div style={bs.progressHead}>
              <span style={bs.progressTitle}>Training personal brain…</span>
              <button type="button" style={bs.stopButton} onClick={brain.stop}>
                Stop
              </button>
            </div>
            <div style={bs.statusMessage} role="status">
              {progress.status_message}
            </div>
            <div
              style={bs.track}
              role="progressbar"
              aria-label="Training progress"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={parseInt(width, 10)}
            >
              <div style={bs.fill(width)} />
            </div>
            <div style={bs.stepLine}>{stepLine(progress)}</div>
          </div>
        )}
        {done && <p style={bs.completion}>{done}</p>}
        {error && (
          <p style={bs.error} role="alert">
            {error}
          </p>
        )}
        {!training && (
          <button type="button" style={bs.primaryButton} disabled={brain.starting} onClick={brain.start}>
            {primaryLabel(adapterStatus)}
          </button>
        )}
        <p style={bs.note}>{NOTE_PERSONAL}</p>
      </section>
    </>
  );
}
