// The Personal Brain section's state. The settings panel holds it, so that it lives while the
// panel is open (across section changes) and starts empty with every open: the adapter status is
// asked when the panel opens, and the training's progress events are followed until it closes.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "../../shell";
import {
  asksForAdapterStatus,
  fetchAdapterStatus,
  readProgress,
  startTraining,
  stopTraining,
  TRAINING_PROGRESS_EVENT,
  type AdapterStatus,
  type TrainingProgress,
} from "./brain";

export type PersonalBrain = {
  adapterStatus: AdapterStatus | null;
  trainingPairs: number;
  trainingProgress: TrainingProgress | null;
  // The formatter or the start is being asked (the button does not start a second time).
  starting: boolean;
  start(): void;
  stop(): void;
};

export function usePersonalBrain(): PersonalBrain {
  const [adapterStatus, setAdapterStatus] = useState<AdapterStatus | null>(null);
  const [trainingPairs, setTrainingPairs] = useState(0);
  const [trainingProgress, setTrainingProgress] = useState<TrainingProgress | null>(null);
  const [starting, setStarting] = useState(false);
  const open = useRef(true);
  // Only the newest status question's answer counts.
  const asked = useRef(0);

  const refreshAdapter = useCallback(() => {
    const n = ++asked.current;
    void fetchAdapterStatus(invoke).then((a) => {
      if (open.current && a && n === asked.current) setAdapterStatus(a);
    });
  }, []);

  useEffect(() => {
    open.current = true;
    refreshAdapter();
    let unlisten: (() => void) | null = null;
    void listen(TRAINING_PROGRESS_EVENT, (e) => {
      if (!open.current) return;
      const p = readProgress(e.payload);
      setTrainingProgress(p);
      if (asksForAdapterStatus(p)) refreshAdapter();
    }).then((u) => {
      if (open.current) unlisten = u;
      else u();
    });
    return () => {
      open.current = false;
      unlisten?.();
    };
  }, [refreshAdapter]);

  const start = useCallback(() => {
    setStarting(true);
    void startTraining(invoke, {
      pairs: (n) => {
        if (open.current) setTrainingPairs(n);
      },
      progress: (p) => {
        if (open.current) setTrainingProgress(p);
      },
    }).finally(() => {
      if (open.current) setStarting(false);
    });
  }, []);

  const stop = useCallback(() => {
    void stopTraining(invoke);
  }, []);

  return { adapterStatus, trainingPairs, trainingProgress, starting, start, stop };
}
