// The two privacy preferences. Private mode is mirrored to the native side (it switches analytics
// off there) at mount and on every change; the notifications flag stays in the page.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../shell";
import { boolText, NOTIFICATIONS_KEY, parseBool, PRIVATE_MODE_KEY, readKey, writeKey } from "../logic/storage";

export type PrivacyApi = {
  privateOn: boolean;
  setPrivateOn(value: boolean): void;
  notificationsOn: boolean;
  setNotificationsOn(value: boolean): void;
};

export function usePrivacyPrefs(): PrivacyApi {
  const [privateOn, setPrivate] = useState(() => parseBool(readKey(PRIVATE_MODE_KEY), false));
  const [notificationsOn, setNotifications] = useState(() => parseBool(readKey(NOTIFICATIONS_KEY), true));

  useEffect(() => {
    invoke("set_private_mode", { enabled: privateOn }).catch(() => {});
  }, [privateOn]);

  const setPrivateOn = useCallback((value: boolean) => {
    writeKey(PRIVATE_MODE_KEY, boolText(value));
    setPrivate(value);
  }, []);

  const setNotificationsOn = useCallback((value: boolean) => {
    writeKey(NOTIFICATIONS_KEY, boolText(value));
    setNotifications(value);
  }, []);

  return { privateOn, setPrivateOn, notificationsOn, setNotificationsOn };
}
