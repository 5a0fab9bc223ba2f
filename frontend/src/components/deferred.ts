// A component whose code is a chunk of its own: the page's start neither reads
// nor evaluates it. It is fetched by `preload` or when it is first shown (under
// a Suspense boundary, which shows nothing meanwhile); once fetched, it is
// drawn at once, with no Suspense round.

import { createElement, lazy, useState, type ComponentType, type FunctionComponent } from 'react';

export interface Deferred<P extends object> extends FunctionComponent<P> {
  /** Fetches the code; settles once it is there. */
  preload(): Promise<unknown>;
}

export function deferred<P extends object>(load: () => Promise<ComponentType<P>>): Deferred<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        loading = undefined; // the next showing tries again
        throw error;
      },
    ));
  const Lazy = lazy(() => preload().then((component) => ({ default: component })));

  function DeferredComponent(props: P) {
    // Chosen once per mount: a change of type would mount the page afresh and lose its state.
    const [Shown] = useState<ComponentType<P>>(() => loaded ?? (Lazy as unknown as ComponentType<P>));
    return createElement(Shown, props);
  }
  return Object.assign(DeferredComponent, { preload });
}
