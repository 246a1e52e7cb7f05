// Calls that may be answered out of order (the native side serves them side by side): only the
// answer of the latest call started is taken; an older one that arrives after it is dropped, so a
// list never falls back to what it was before the latest change.
export function latestOnly() {
  let started = 0;
  return function take<T>(call: Promise<T>, use: (value: T) => void): Promise<void> {
    const mine = ++started;
    return call.then((value) => {
      if (mine === started) use(value);
    });
  };
}
