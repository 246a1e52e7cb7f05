// What the views do to task groups: rename, delete, reorder and merge. Each is one or more native
// commands followed by a fresh fetch of the groups; failures show their error toast and leave the
// list as the last fetch gave it.
import { useCallback, useMemo } from "react";
import { invoke } from "../../shell";
import type { ToastsApi } from "./useToasts";
import type { TaskGroup } from "../types";

export type GroupActions = {
  rename(group: TaskGroup, newName: string): Promise<boolean>;
  remove(group: TaskGroup): Promise<void>;
  reorder(order: string[]): Promise<void>;
  merge(sourceType: string, targetType: string, groupName: string): Promise<void>;
};

export type GroupActionDeps = {
  fetchGroups(): void;
  deleteBox(id: string): Promise<void>;
  closeGroup(): void;
  toasts: Pick<ToastsApi, "success" | "error">;
};

export function useGroupActions({ fetchGroups, deleteBox, closeGroup, toasts }: GroupActionDeps): GroupActions {
  const { success, error } = toasts;

  // Answers whether the rename went through (the detail view then shows the new name).
  const rename = useCallback(
    async (group: TaskGroup, newName: string) => {
      try {
        await invoke("rename_task_group", { taskType: group.task_type, newName });
      } catch {
        error("Could not rename task");
        return false;
      }
      fetchGroups();
      success("Task renamed");
      return true;
    },
    [fetchGroups, success, error],
  );

  // No question asked: the pattern files go first, then each recording in the group's order; a
  // failure stops there and what was already deleted stays deleted.
  const remove = useCallback(
    async (group: TaskGroup) => {
      try {
        await invoke("delete_pattern_group", { taskType: group.task_type, dominantApp: group.dominant_app });
        for (const box of group.boxes) await deleteBox(box.id);
      } catch {
        error("Could not delete task");
        return;
      }
      closeGroup();
      fetchGroups();
      success("Task deleted");
    },
    [deleteBox, closeGroup, fetchGroups, success, error],
  );

  const reorder = useCallback(
    async (order: string[]) => {
      try {
        await invoke("save_task_order", { order });
      } catch {
        error("Could not save new order");
        return;
      }
      fetchGroups();
    },
    [fetchGroups, error],
  );

  const merge = useCallback(
    async (sourceType: string, targetType: string, groupName: string) => {
      try {
        await invoke("merge_task_groups", { sourceType, targetType, groupName });
      } catch {
        error("Could not merge tasks");
        return;
      }
      fetchGroups();
      success("Tasks merged");
    },
    [fetchGroups, success, error],
  );

  return useMemo(() => ({ rename, remove, reorder, merge }), [rename, remove, reorder, merge]);
}
