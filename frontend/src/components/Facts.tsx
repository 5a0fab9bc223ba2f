import type { ReactNode } from 'react';

type Fact = readonly [term: string, value: ReactNode];

const hasValue = (row: Fact) => row[1] !== null && row[1] !== undefined && row[1] !== false && row[1] !== '';

/** A list of named facts; a fact with no value is left out. */
export function Facts({ rows }: { rows: ReadonlyArray<Fact> }) {
  return (
    <dl className="facts">
      {rows.filter(hasValue).map(([term, value]) => (
        <div key={term} className="fact">
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
