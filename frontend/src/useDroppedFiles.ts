import { useCallback, useEffect, useRef, useState } from 'react';
import { listen, offerDomFiles } from './bridge';
import { EVENTS } from './contract';
import { droppedPaths, takeDroppedFiles, type DropFailure, type DroppedFile } from './drops';

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

/**
 * Files dropped on the window, handed to `onFiles` once read. The DOM's own
 * drop is always cancelled so the web view never navigates to a dropped file;
 * the contents come from the back end, path by path.
 */
export function useDroppedFiles(onFiles: (files: DroppedFile[]) => void) {
  const [failures, setFailures] = useState<DropFailure[]>([]);
  const deliver = useRef(onFiles);
  deliver.current = onFiles;
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    let depth = 0;
    const onEnter = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth += 1;
      setDragging(true);
    };
    const onOver = (event: DragEvent) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = carriesFiles(event) ? 'copy' : 'none';
    };
    const onLeave = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const onDrop = (event: DragEvent) => {
      event.preventDefault();
      depth = 0;
      setDragging(false);
      const dropped = Array.from(event.dataTransfer?.files ?? []);
      if (dropped.length > 0) offerDomFiles(dropped);
    };
    window.addEventListener('dragenter', onEnter);
    window.addEventListener('dragover', onOver);
    window.addEventListener('dragleave', onLeave);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragenter', onEnter);
      window.removeEventListener('dragover', onOver);
      window.removeEventListener('dragleave', onLeave);
      window.removeEventListener('drop', onDrop);
    };
  }, []);

  useEffect(() => {
    let active = true;
    const stop = listen(EVENTS.drop, (payload) => {
      const paths = droppedPaths(payload);
      if (paths.length === 0) return;
      void takeDroppedFiles(paths).then((taken) => {
        if (!active) return;
        if (taken.files.length > 0) deliver.current(taken.files);
        setFailures(taken.failures);
      });
    });
    return () => {
      active = false;
      stop();
    };
  }, []);

  const dismissFailures = useCallback(() => setFailures([]), []);

  return { failures, dragging, dismissFailures };
}
