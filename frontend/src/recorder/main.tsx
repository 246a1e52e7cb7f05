import { createRoot } from "react-dom/client";

createRoot(document.getElementById("recorder-root")!).render(<div />);
