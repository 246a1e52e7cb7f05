// The recording index as the page knows it: loaded once at mount, then changed by the page's own
// additions and deletions. The shell fetches the task groups again on every change of this list.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../shell";
import type { Box } from "../types";

export type BoxesApi = {
  boxes: Box[];
  deleteBox(id: string): Promise<void>;
  addBox(box: Box): void;
};

export function useBoxes(): BoxesApi {
  const [boxes, setBoxes] = useState<Box[]>([]);

  useEffect(() => {
    let live = true;
    invoke<Box[]>("load_boxes")
      .then((list) => {
        if (live && Array.isArray(list)) setBoxes(list);
      })
      .catch((e) => console.error("Failed to load boxes:", e));
    return () => {
      live = false;
    };
  }, []);

  // Rejects when the native side refuses, leaving the list as it was.
  const deleteBox = useCallback(async (id: string) => {
    try {
      await invoke("delete_box", { id });
    } catch (e) {
      console.error("Failed to delete box:", e);
      throw e;
    }
    setBoxes((list) => list.filter((b) => b.id !== id));
  }, []);

  const addBox = useCallback((box: Box) => setBoxes((list) => [box, ...list]), []);

  return { boxes, deleteBox, addBox };
}
