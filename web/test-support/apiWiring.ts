// Every unit test starts with the api layer wired to the UI as the page wires it at start;
// an api test that observes the clients installs its own hooks over these.
import { installApiWiring } from '../src/boot/apiWiring';
// The wait limit every unit test's waits take.
import './unitWaits';

installApiWiring();
