// The product's logo: a cloud-and-sync mark and the name, drawn to the given height.
export function Logo({ height }) {
  return (
    <svg class="logo" height={height} viewBox="0 0 148 32" role="img" aria-label="Orvella">
      <rect width="32" height="32" rx="9" fill="var(--accent)" />
      <path
        d="M10.5 21.5h11a4.5 4.5 0 0 0 .6-8.96A6.5 6.5 0 0 0 9.6 14.1a3.75 3.75 0 0 0 .9 7.4z"
        fill="none"
        stroke="#fff"
        stroke-width="2.2"
        stroke-linejoin="round"
      />
      <text x="41" y="23.5" fill="var(--text)" font-size="21" font-weight="700" letter-spacing="-0.3">
        Orvella
      </text>
    </svg>
  );
}
