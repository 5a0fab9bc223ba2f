/** A list of named facts; a fact with no value is left out. */
export function Facts({ rows }: { rows: ReadonlyArray<readonly [string, string | null]> }) {
  return (
    <dl className="facts">
      {rows
        .filter((row): row is readonly [string, string] => !!row[1])
        .map(([term, value]) => (
          <div key={term} className="fact">
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
    </dl>
  );
}
