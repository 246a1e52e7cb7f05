// The Brain Health section: the application's diagnostic status, asked afresh each time the section
// is shown.
import { Fragment, useEffect, useState } from "react";
import { invoke } from "../../shell";
import { fetchDiagnosticReport, healthRows, type DiagnosticReport } from "./brain";
import * as bs from "./brainStyles";
import { SectionHeader } from "./parts";
import * as st from "./styles";

export function BrainHealthSection() {
  return (
    <>
      <SectionHeader title="Brain Health" description="Diagnostics and system status." />
      <BrainHealthPanel />
    </>
  );
}

export function BrainHealthPanel() {
  const [report, setReport] = useState<DiagnosticReport | null>(null);

  useEffect(() => {
    let gone = false;
    void fetchDiagnosticReport(invoke).then((r) => {
      if (!gone && r) setReport(r);
    });
    return () => {
      gone = true;
    };
  }, []);

  if (!report) return <p style={bs.checking}>Checking brain health...</p>;
  return (
    <div style={st.group} role="list" aria-label="Brain health">
      {healthRows(report).map((row, i) => (
        <Fragment key={row.label}>
          {i > 0 && <div style={st.divider} />}
          <div style={bs.healthRow} role="listitem">
            <span style={row.strong ? bs.healthLabelStrong : bs.healthLabel}>{row.label}</span>
            <span style={bs.healthValue(row.tone)}>{row.value}</span>
          </div>
        </Fragment>
      ))}
    </div>
  );
}
